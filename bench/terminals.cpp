/*
 * Measures how a program's flashing background reaches the screen in a range of terminal emulators
 * on a private X desktop. terminalruns goes through the list from kinds() and, for each terminal,
 * COLORTERM variant and program, starts the terminal with a relay between it and the program. The
 * relay's log says when colours were written, a sampler of the window's pixels says when they were
 * painted, and analyse pairs the two. flarixsteps and shellsteps press keys and run timed segments
 * through a scenario, whose pictures rely on what its last segment saw. The log only advances
 * inside terminal::waitfor, so each pause and each wait for a condition goes through it. A failure
 * in one run becomes a note in its result and the next run still happens.
 */
#include "terminals.h"

#include "common.h"
#include "desktop.h"
#include "handstrobe.h"
#include "pixels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace bench {

namespace {

constexpr const char* screensize = "1920x1080x24";
// The spacing asked of the sampler: 250 microseconds is 4000 reads a second, or 100 reads in a
// phase of 25 ms.
constexpr auto readperiod = std::chrono::microseconds(250);
// Handed to the relay with --mark; the relay's "mark" record then tells flarixsteps that it may
// start pressing keys.
const char* const helpmark = "Press a key to begin.";

// Takes the log's nanoseconds as time since the clock's own epoch, because later code compares
// them directly with clock::now().
clock::time_point fromns(long long ns)
{
    return clock::time_point(std::chrono::duration_cast<clock::duration>(std::chrono::nanoseconds(ns)));
}

// Takes fractions of a millisecond, such as a measured latency plus 1, and cuts to the clock's
// tick.
clock::duration msdur(double v)
{
    return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double, std::milli>(v));
}

// Parsing stops at the first character that is no hex digit, so text without any gives 0, which
// counts as black. The mask keeps the low 24 bits.
std::uint32_t hexrgb(const std::string& s)
{
    return std::uint32_t(std::strtoul(s.c_str(), nullptr, 16)) & 0xffffff;
}

// xterm's colours, for telling the black of an indexed colour from the rest.
std::uint32_t indexed(long n)
{
    static const std::uint32_t sixteen[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                              0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                              0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    // A negative number is raised to 0, so the table is never read before its start.
    if (n < 16)
        return sixteen[std::max(0L, n)];
    // 16 to 231 are a 6x6x6 cube, red changing slowest. For 196, c is 180: red is 180 / 36 = 5,
    // which gives 255, green and blue are 0, so the result is 0xff0000.
    if (n < 232) {
        const long c = n - 16;
        const auto level = [](long v) { return std::uint32_t(v == 0 ? 0 : 55 + 40 * v); };
        return level(c / 36) << 16 | level(c / 6 % 6) << 8 | level(c % 6);
    }
    // 24 greys from 8 (n = 232) to 238 (n = 255); larger numbers are held at 255.
    const std::uint32_t g = std::uint32_t(8 + 10 * (std::min(n, 255L) - 232));
    return g << 16 | g << 8 | g;
}

// A background colour the program wrote.
struct written {
    // When the relay read the colour from the program and when it had passed it on. analyse counts
    // latency from read, but lets a paint match only from sent onwards.
    clock::time_point read, sent;
    std::uint32_t rgb;
    // Set for a colour other than 0x000000, however dark.
    bool lit;
};

// flarix-relay's log, read as it grows.
class relaylog {
public:
    explicit relaylog(std::string path) : logpath(std::move(path)) {}
    ~relaylog()
    {
        if (fd >= 0)
            ::close(fd);
    }
    relaylog(const relaylog&) = delete;
    relaylog& operator=(const relaylog&) = delete;

    // Picks up where the last call stopped, since the descriptor stays open and keeps its offset.
    // Cheap enough to be called every millisecond by waitfor.
    void update()
    {
        // The relay may not have created the log yet; then nothing changes and the next call tries
        // again.
        if (fd < 0)
            fd = ::open(logpath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buf[65536];
        // Ends at the present end of the log or on a read error; lines added later are read by a
        // later call.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            partial.append(buf, std::size_t(n));
            std::size_t from = 0;
            for (std::size_t nl; (nl = partial.find('\n', from)) != std::string::npos; from = nl + 1)
                line(partial.substr(from, nl - from));
            // Only whole lines have been handled. The start of a line still being written stays in
            // partial until its newline arrives.
            partial.erase(0, from);
        }
    }

    bool started = false, marked = false, ended = false;
    // From the "start" record, then replaced by each "size" record, so they are the present size;
    // maximise waits for them to change.
    int rows = 0, cols = 0;
    std::string term, colorterm;
    std::optional<int> status;
    // cpuns is user plus system time in the unit of startns and endns, so their quotient is a
    // share of the run.
    long long startns = 0, endns = 0, cpuns = 0;
    // One entry for each change of the resolved colour, in log order. Callers keep indexes and
    // counts of it, so entries are only ever appended.
    std::vector<written> phases;

private:
    // The first word picks the record and an unknown one is ignored. Three records can change what
    // the cells show: the background chosen, a palette slot and the default background. Each
    // therefore ends in resolve().
    void line(const std::string& l)
    {
        std::istringstream in(l);
        std::string what;
        in >> what;
        long long read = 0, sent = 0;
        if (what == "start") {
            // Read only to step over its field and reach rows.
            long long pid;
            in >> startns >> pid >> rows >> cols >> term >> colorterm;
            started = true;
        } else if (what == "mark") {
            marked = true;
        } else if (what == "size") {
            long long at;
            in >> at >> rows >> cols;
        } else if (what == "end") {
            int s;
            long long user, sys;
            in >> endns >> s >> user >> sys;
            status = s;
            cpuns = user + sys;
            ended = true;
        } else if (what == "bg" && in >> read >> sent >> bg) {
            // The condition has already stored the new background in bg, which colour() reads.
            resolve(read, sent);
        } else if (what == "palette") {
            int slot;
            std::string hex;
            // The slot is checked before it is used as an index; a record that is cut short or out
            // of range changes nothing.
            if (in >> read >> sent >> slot >> hex && slot >= 0 && slot < 16) {
                palette[slot] = hexrgb(hex);
                resolve(read, sent);
            }
        } else if (what == "osc11") {
            std::string hex;
            if (in >> read >> sent >> hex) {
                osc11 = hexrgb(hex);
                resolve(read, sent);
            }
        }
    }

    // Turns the current bg into a colour. "rgb:ff0000" is taken as it stands, "ansi:4" or "idx:4"
    // goes through the palette, and "default" or another word gives the default background, which
    // is empty until an osc11 record has set it.
    std::optional<std::uint32_t> colour() const
    {
        const std::size_t colon = bg.find(':');
        const std::string kind = bg.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : bg.substr(colon + 1);
        if (kind == "rgb")
            return hexrgb(value);
        if (kind == "ansi" || kind == "idx") {
            const long n = std::strtol(value.c_str(), nullptr, 10);
            // A slot that the program redefined wins over the built-in table, but only for the
            // first 16 colours.
            if (n >= 0 && n < 16 && palette[n])
                return *palette[n];
            return indexed(n);
        }
        return osc11;
    }

    // A new phase wherever the colour that the cells get changes.
    void resolve(long long read, long long sent)
    {
        // Writing the same colour again makes no phase: white, white, black gives two. A palette
        // change makes one only if the slot in use took another colour.
        const std::optional<std::uint32_t> now = colour();
        if (now && (!lastcolour || *lastcolour != *now))
            phases.push_back({fromns(read), fromns(sent), *now, *now != 0});
        // Stored even when empty, so the first known colour after an unknown one counts as a
        // change.
        lastcolour = now;
    }

    std::string logpath;
    int fd = -1;
    // The tail of the log after the last newline read.
    std::string partial;
    std::string bg = "default";
    // Empty slots fall back to the table in indexed().
    std::optional<std::uint32_t> palette[16];
    std::optional<std::uint32_t> osc11, lastcolour;
};

// How a terminal is started at 80x25 with a command.
struct kind {
    std::string name;
    // Only for the message that tells which Debian package to install.
    std::string package;
    std::vector<std::string> binaries;  // each on PATH
    // Empty for a terminal without a multiplexer; then no server is looked for, measured or ended.
    std::string server;                 // the process name of the multiplexer's server
    // Builds the whole command line from the command to run inside the terminal and the scratch
    // folder. describe() calls it too, with placeholders, so it must not depend on the folder
    // existing.
    std::function<std::vector<std::string>(const std::vector<std::string>& command, const std::string& scratch)> argv;
    std::vector<std::string> relayset;  // over the program's environment
    // "truecolor" sets COLORTERM to that value; any other word here removes the variable and
    // serves as a label.
    std::vector<std::string> variants{"truecolor", "unset"};
    bool shell = true;                  // the shell loop too
};

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<std::string> inxterm(const std::vector<std::string>& command)
{
    return joined({"xterm", "-geometry", "80x25", "-e"}, command);
}

// Builds the list anew on each call. Its order is the order of the runs and of the names shown.
std::vector<kind> kinds()
{
    using args = std::vector<std::string>;
    using maker = std::function<args(const args&, const std::string&)>;
    // Leaves relayset, variants and shell at their defaults; an entry that differs is changed
    // after the list is built.
    const auto make = [](std::string name, std::string package, args binaries, std::string server, maker argv) {
        kind k;
        k.name = std::move(name);
        k.package = std::move(package);
        k.binaries = std::move(binaries);
        k.server = std::move(server);
        k.argv = std::move(argv);
        return k;
    };
    const auto with = [](const args& head) {
        // The head is captured by value because the returned function outlives the list it was
        // made from.
        return [head](const args& c, const std::string&) { return joined(head, c); };
    };
    std::vector<kind> all{
        make("xterm", "xterm", {"xterm"}, "", with({"xterm", "-geometry", "80x25", "-e"})),
        make("rxvt-unicode", "rxvt-unicode", {"urxvt"}, "", with({"urxvt", "-geometry", "80x25", "-e"})),
        make("st", "stterm", {"st"}, "", with({"st", "-g", "80x25", "-e"})),
        make("kitty", "kitty", {"kitty"}, "",
             with({"kitty", "--config", "NONE", "-o", "initial_window_width=80c", "-o", "initial_window_height=25c",
                   "-o", "remember_window_size=no"})),
        make("alacritty", "alacritty", {"alacritty"}, "",
             with({"alacritty", "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=25", "-e"})),
        make("konsole", "konsole", {"konsole"}, "",
             with({"konsole", "--separate", "--nofork", "-p", "TerminalColumns=80", "-p", "TerminalRows=25", "-e"})),
        make("xfce4-terminal (VTE)", "xfce4-terminal", {"xfce4-terminal"}, "",
             with({"xfce4-terminal", "--disable-server", "--geometry=80x25", "-x"})),
        make("sakura (VTE)", "sakura", {"sakura"}, "", with({"sakura", "-c", "80", "-r", "25", "-e"})),
        make("tmux in xterm", "tmux", {"xterm", "tmux"}, "tmux: server",
             [](const args& c, const std::string& scratch) {
                 // A socket in the scratch folder gives the benchmark a tmux server of its own,
                 // and puts the folder's path on the server's command line, where findserver looks
                 // for it. /dev/null as configuration keeps the user's settings out.
                 return inxterm(joined({"tmux", "-S", scratch + "/tmux.socket", "-f", "/dev/null", "new-session"}, c));
             }),
        make("screen (GNU) in xterm", "screen", {"xterm", "screen"}, "screen",
             [](const args& c, const std::string& scratch) {
                 // The terminal constructor writes this screenrc before the start. Its path also
                 // serves findserver as the mark of the benchmark's own screen.
                 return inxterm(joined({"screen", "-c", scratch + "/screenrc", "-S", "flarix-bench"}, c));
             }),
        make("xterm, TERM=linux", "xterm", {"xterm"}, "", [](const args& c, const std::string&) { return inxterm(c); }),
    };
    // Refers to the last entry, so the TERM=linux one must stay last, and nothing may be added to
    // the list while the reference is in use.
    kind& console = all.back();
    // The relay sets TERM for the program alone; xterm itself starts as usual.
    console.relayset = {"TERM=linux"};
    console.variants = {"unset"};
    console.shell = false;
    return all;
}

// Gives an empty string for a file that cannot be opened. The /proc readers need that, since a
// process can vanish between being listed and being read.
std::string readfile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The server that a multiplexer's client started in the terminal has left
// running in the background: named `comm`, with the benchmark's own folder
// on its command line, and no child of the terminal (which the client is).
pid_t findserver(const std::string& comm, const std::string& token, pid_t terminal)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the entries of /proc whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The kernel ends comm with a newline, which must go before the comparison.
        std::string c = readfile(entry.path() / "comm");
        if (!c.empty() && c.back() == '\n')
            c.pop_back();
        // Both must match: the name alone would also find a server that the user runs outside the
        // benchmark.
        if (c != comm || readfile(entry.path() / "cmdline").find(token) == std::string::npos)
            continue;
        const std::string stat = readfile(entry.path() / "stat");
        // The name in the second field can hold spaces and brackets, so fields are counted from
        // the last bracket. In "812 (tmux: server) S 1" the text two characters after it is "S 1":
        // the state, then the parent.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        long ppid = 0;
        rest >> state >> ppid;
        // The client can have the same name and the same path on its command line, as with screen;
        // its parent, the terminal, tells it apart.
        if (ppid != terminal && state != 'Z')
            return pid_t(std::stol(name));
    }
    // Not found yet; the constructor asks again until its time is up.
    return -1;
}

// Running, not ended and waiting for the parent it was left to.
bool alive(pid_t pid)
{
    const std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    // A process that is gone leaves stat empty, so no bracket is found and the answer is false.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A reading that throws counts as 0, so it does not abandon the run.
double cpuof(pid_t pid)
{
    try {
        return cputime(pid);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string lastline(const std::string& text)
{
    std::istringstream in(text);
    std::string last;
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            last = l;
    return last;
}

// A terminal running a program under the relay, its window, and the reads of
// its pixels.
class terminal {
public:
    // Returns only when the window is open, its pixels are being read, the relay has logged its
    // start and a multiplexer's server is known. Earlier steps prepare files that the later ones
    // read, so their order matters. x is kept by reference and must outlive the terminal.
    terminal(const desktop& x, const kind& k, const std::string& colorterm, const std::vector<std::string>& program,
             const std::string& scratch, const std::string& logbase)
        : xdesktop(x), logged(logbase + ".relay"), stderrpath(logbase + ".stderr")
    {
        // Needed because the first window found below is taken to be this terminal's; one left
        // from the run before would be mistaken for it.
        waitfor([&] { return xdesktop.clients().empty(); }, 5s, "the last terminal's window to close");
        // Nothing that one run's terminal remembers (konsole its window's
        // size) reaches the next.
        const std::string home = scratch + "/home";
        const std::string runtime = scratch + "/run";
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(runtime);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        // Programs that follow the XDG rules expect the runtime folder to be open to its owner
        // only.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before screen reads it.
        std::ofstream(scratch + "/screenrc") << "startup_message off\n";

        // The first argument is the same path that logged reads.
        std::vector<std::string> relay{logbase + ".relay", "--cwd", BUILD_DIR};
        // COLORTERM is settled here for the program as well as further down for the terminal,
        // because a terminal may set its own value for what it runs.
        if (colorterm == "truecolor")
            relay.insert(relay.end(), {"--set", "COLORTERM=truecolor"});
        else
            relay.insert(relay.end(), {"--unset", "COLORTERM"});
        for (const std::string& s : k.relayset)
            relay.insert(relay.end(), {"--set", s});
        // What follows "--" is the program and its own arguments.
        relay.insert(relay.end(), {"--mark", helpmark, "--"});
        relay.insert(relay.end(), program.begin(), program.end());
        const std::string argsfile = scratch + "/relay-args";
        {
            // One argument a line, so none may contain a newline. The block closes the stream
            // before the terminal, and with it the relay, starts.
            std::ofstream a(argsfile);
            for (const std::string& r : relay)
                a << r << '\n';
        }

        // The shell takes stderrpath as $0, sends standard error there and replaces itself with
        // env, which replaces itself with the terminal. The process id therefore stays the same,
        // and process.pid() is the terminal's: the CPU figures and findserver depend on it.
        std::vector<std::string> argv{"sh", "-c", "exec 2>\"$0\"; exec \"$@\"", stderrpath, "env"};
        // These describe the session that the benchmark was started from. With TMUX set, for
        // instance, tmux refuses to start inside itself, and WAYLAND_DISPLAY could draw a terminal
        // to another display than this one.
        for (const char* drop : {"TMUX", "TMUX_PANE", "STY", "COLORTERM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "SESSION_MANAGER", "LINES", "COLUMNS"})
            argv.insert(argv.end(), {"-u", drop});
        if (colorterm == "truecolor")
            argv.push_back("COLORTERM=truecolor");
        // The terminal gets just the relay and the name of the arguments file, so no terminal has
        // to carry the program's own arguments through its command line.
        const std::vector<std::string> command = k.argv({RELAY_BINARY, "--args", argsfile}, scratch);
        argv.insert(argv.end(), command.begin(), command.end());
        // Home and the XDG folders all lie in the scratch folder, so the user's settings are not
        // read. Mesa is told to render in software.
        process = child(spawn{argv,
                              {"DISPLAY=" + x.name(), "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
                               "XDG_RUNTIME_DIR=" + runtime, "LIBGL_ALWAYS_SOFTWARE=1"},
                              BUILD_DIR,
                              -1});
        const auto deadline = clock::now() + 15s;
        while (xwindow == None) {
            checkstop();
            // Polls without waiting: a terminal that cannot start is reported at once, with its
            // last error line, and not after 15 s.
            if (process.wait(0ms))
                throw std::runtime_error("ended before it opened a window" + said());
            if (clock::now() > deadline)
                throw std::runtime_error("no window within 15 s" + said());
            const std::vector<Window> open = xdesktop.clients();
            if (!open.empty())
                xwindow = open.front();
            std::this_thread::sleep_for(10ms);
        }
        // Made only now because it needs the window.
        sampled = std::make_unique<sampler>(x.name(), xwindow, readperiod);
        waitfor([&] { return logged.started; }, 10s, "the relay to start");
        // The multiplexer's server appears some time after its client, so /proc is searched again
        // on each turn of the wait.
        if (!k.server.empty())
            waitfor([&] { return (serverpid = findserver(k.server, scratch, process.pid())) > 0; }, 5s,
                    "the multiplexer's server");
    }

    // A terminal whose program has ended closes by itself; the others, and
    // a multiplexer's server, are ended.
    ~terminal()
    {
        // Pixel reading stops before the window goes away.
        sampled.reset();
        if (serverpid > 0)
            ::kill(serverpid, SIGTERM);
        // Up to 3 s of grace only where an end is due: the program has ended or the server was
        // told to. Otherwise, as with the endless shell loop, wait() is skipped and the terminal
        // is killed at once.
        if (!(logged.ended || serverpid > 0) || !process.wait(3s))
            process.kill();
        if (serverpid > 0) {
            // The server was left to another parent, so it cannot be waited for as a child; /proc
            // is polled for up to 2 s before SIGKILL.
            const auto deadline = clock::now() + 2s;
            while (alive(serverpid) && clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            if (alive(serverpid))
                ::kill(serverpid, SIGKILL);
        }
    }

    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    relaylog& log() { return logged; }
    const sampler& reads() const { return *sampled; }
    Window window() const { return xwindow; }
    const desktop& x() const { return xdesktop; }
    double cpu() const { return cpuof(process.pid()); }
    // Empty without a multiplexer, so a missing server is not reported as one that used no time.
    std::optional<double> servercpu() const
    {
        return serverpid > 0 ? std::optional<double>(cpuof(serverpid)) : std::nullopt;
    }

    // Follows the relay's log until done() holds.
    void waitfor(const std::function<bool()>& done, clock::duration timeout, const std::string& what)
    {
        const auto deadline = clock::now() + timeout;
        for (;;) {
            // The log is read before the test, so done() sees the newest records; and the test
            // comes before the deadline, so a condition that holds at the last moment still
            // counts.
            logged.update();
            if (done())
                return;
            checkstop();
            if (clock::now() > deadline)
                throw std::runtime_error(what + ": not within " + std::to_string(int(ms(timeout) / 1000)) + " s");
            std::this_thread::sleep_for(1ms);
        }
    }

    // A pause that keeps the log up to date. The limit lies 1 s beyond the pause, so the condition
    // is met before the time-out can be.
    void sleep(clock::duration d)
    {
        const auto until = clock::now() + d;
        waitfor([&] { return clock::now() >= until; }, d + 1s, "a pause");
    }

    void type(const std::vector<std::string>& keys) { xdesktop.type(xwindow, keys); }

private:
    // The end of an error message: the last line with text that the terminal wrote to standard
    // error, or nothing.
    std::string said() const
    {
        const std::string last = lastline(readfile(stderrpath));
        return last.empty() ? "" : "; it said: " + last;
    }

    const desktop& xdesktop;
    relaylog logged;
    std::string stderrpath;
    child process;
    Window xwindow = None;
    // A pointer, so that it can start after the window is open and be dropped first in the
    // destructor.
    std::unique_ptr<sampler> sampled;
    // Above 0 only once a multiplexer's server has been found.
    pid_t serverpid = -1;
};

std::vector<double> diffs(const std::vector<std::pair<clock::time_point, clock::time_point>>& pairs)
{
    std::vector<double> v;
    for (const auto& [from, to] : pairs)
        v.push_back(ms(to - from));
    return v;
}

// The phases seen and written from t0 to t1, a paint matched to the latest
// write of its colour before it that no earlier paint took: a terminal that
// falls behind paints the newest frame it has, not every one.
paintedsegment analyse(const std::string& name, double plan, clock::time_point t0, clock::time_point t1,
                       const std::vector<written>& all, const std::optional<paints>& seen)
{
    paintedsegment s;
    s.name = name;
    s.plan = plan;
    // Points into `all`, which must not grow meanwhile. The margin of 1 s before and 500 ms after
    // lets a paint near either end find its own write and not a wrong one inside the segment.
    std::vector<const written*> w;
    for (const written& x : all)
        if (x.read >= t0 - 1s && x.read <= t1 + 500ms)
            w.push_back(&x);
    // Only writes from t0 to t1 count in the results; those in the margins serve the matching.
    const auto inside = [&](const written* x) { return x->read >= t0 && x->read <= t1; };
    s.written = std::size_t(std::count_if(w.begin(), w.end(), inside));

    std::vector<phase> writes;
    std::vector<std::pair<clock::time_point, clock::time_point>> passon, latency;
    for (const written* x : w)
        if (inside(x)) {
            writes.push_back({x->read, plan, x->lit, name});
            passon.push_back({x->read, x->sent});
        }
    // The last write has no following one to end its phase, so n writes give n - 1 lengths.
    if (writes.size() >= 3)
        s.writes = measure(writes, name, writes.size() - 1);
    s.passon = spreadof(diffs(passon));
    // Without flashing seen on the screen, the figures for the writes are still valid and are
    // returned alone.
    if (!seen)
        return s;
    s.reads = seen->reads;
    s.torn = seen->torn;
    s.tears = seen->tears;
    s.longesttear = seen->longesttear;
    s.period = seen->period;
    s.largestgap = seen->largestgap;

    std::size_t next = 0;  // the first write no paint has taken
    std::optional<std::size_t> firstpaint, lastpaint;
    std::vector<std::pair<std::size_t, clock::time_point>> shown;  // the write's place, the paint
    const auto& changes = seen->changes;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        std::optional<std::size_t> match;
        // Goes on after a match, so the latest fitting write wins. With lit, dark and lit sent at
        // 0, 25 and 50 ms and a first lit paint at 60 ms, match ends at place 2; places 0 and 1
        // count as never painted. Relies on the writes being in order of time.
        for (std::size_t k = next; k < w.size() && w[k]->sent <= changes[i].time; ++k)
            if (w[k]->lit == changes[i].lit)
                match = k;
        if (!match)
            continue;
        // Moved on before the test for the segment, so a paint of a write in the margin also uses
        // that write up.
        next = *match + 1;
        if (!inside(w[*match]))
            continue;
        ++s.shown;
        shown.push_back({*match, changes[i].time});
        latency.push_back({w[*match]->read, changes[i].time});
        s.pairs.push_back({ms(w[*match]->read - t0), ms(changes[i].time - t0)});
        if (!firstpaint)
            firstpaint = i;
        lastpaint = i;
    }
    s.latency = spreadof(diffs(latency));
    // Against the writes' places in the plan, so that a phase never painted
    // does not count as lost time.
    if (shown.size() >= 4) {
        std::vector<double> drift;
        // How much later a paint came than its place allows, counted from the first paint. At a
        // plan of 25 ms, a paint four places on and 105 ms later has drifted 105 - 4 * 25 = 5 ms.
        for (const auto& [k, time] : shown)
            drift.push_back(ms(time - shown.front().second) - double(k - shown.front().first) * plan);
        // A quarter of the paints, at least 1 and at most 20: 4 paints give 1, 40 give 10, 200
        // give 20.
        const std::size_t m = std::max<std::size_t>(1, std::min<std::size_t>(20, drift.size() / 4));
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        // Typical drift at the end less that at the start; medians keep a single late paint from
        // deciding the figure.
        s.drift = median({drift.end() - std::ptrdiff_t(m), drift.end()}) -
                  median({drift.begin(), drift.begin() + std::ptrdiff_t(m)});
        s.enddrift = drift.back();
    }
    // The change after the last matched paint is needed to end that phase, and the matched paints
    // must span more than two changes. Both indexes are set together, so testing one is enough.
    if (firstpaint && *lastpaint + 1 < changes.size() && *lastpaint > *firstpaint + 1) {
        std::vector<phase> painted;
        // Takes in the changes between that matched no write, since they too were on the screen.
        for (std::size_t i = *firstpaint; i <= *lastpaint + 1; ++i)
            painted.push_back({changes[i].time, plan, changes[i].lit, name});
        s.painted = measure(painted, name, painted.size() - 1);
    }
    return s;
}

// The picture must have pixels, since an empty map has no largest entry; picture() checks that
// first. Of equal counts the lower colour value wins.
std::uint32_t mostcommon(const image& img)
{
    std::map<std::uint32_t, std::size_t> n;
    for (std::uint32_t p : img.pixels)
        ++n[p];
    return std::max_element(n.begin(), n.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

double share(const image& img, std::uint32_t rgb)
{
    // Avoids dividing by zero for an empty picture.
    if (img.pixels.empty())
        return 0;
    return double(std::count(img.pixels.begin(), img.pixels.end(), rgb)) / double(img.pixels.size());
}

// Drives one program in one terminal through its segments.
class scenario {
public:
    scenario(terminal& t, std::size_t phases) : emulator(t), phasecount(phases) {}

    // Lets the program flash for the planned number of phases and measures that stretch: 200
    // phases of 25 ms take 5 s. It also stores seen and painting, which pictures() and blue() use
    // afterwards.
    paintedsegment segment(const std::string& name, double plan)
    {
        const auto t0 = clock::now();
        const double cpu0 = emulator.cpu();
        const std::optional<double> server0 = emulator.servercpu();
        emulator.sleep(msdur(double(phasecount) * plan));
        // Time and CPU are read before the extra wait, so that wait does not count in the shares.
        const auto t1 = clock::now();
        const double cpu1 = emulator.cpu();
        const std::optional<double> server1 = emulator.servercpu();
        // The last phases written have time to reach the screen.
        emulator.sleep(500ms);
        // Reaches past both ends for the same reason as in analyse; the pause above has let those
        // later reads happen.
        seen = paintsof(emulator.reads().between(t0 - 200ms, t1 + 500ms));
        paintedsegment s = analyse(name, plan, t0, t1, emulator.log().phases, seen);
        // Tells picture() how long to wait after a write; 0, when no paint was matched, makes it
        // use half a phase.
        painting = s.latency.count ? s.latency.p99 : 0;
        const double seconds = ms(t1 - t0) / 1000;
        s.terminalcpu = (cpu1 - cpu0) / seconds;
        // Both readings are needed for a difference; without a server the field stays unset.
        if (server0 && server1)
            s.servercpu = (*server1 - *server0) / seconds;
        return s;
    }

    // The colours of a lit and of a dark phase, and how much of the window
    // each covers, from pictures taken in the middle of phases.
    void pictures(sizedrun& r, double plan)
    {
        const area a = emulator.x().where(emulator.window());
        r.width = a.width;
        r.height = a.height;
        r.rows = emulator.log().rows;
        r.cols = emulator.log().cols;
        // Each picture is given the colour of the opposite phase, as one that must be gone.
        // Without flashing seen there is nothing to exclude.
        const std::vector<std::uint32_t> lit = seen ? std::vector{seen->lit} : std::vector<std::uint32_t>{};
        const std::vector<std::uint32_t> dark = seen ? std::vector{seen->dark} : std::vector<std::uint32_t>{};
        if (auto p = picture(true, plan, dark)) {
            // The list of colours that picture() returns is never empty, so front() is valid.
            // Without a picture the fields keep their defaults.
            r.white = p->second;
            r.litshare = share(p->first, r.white.front());
        }
        if (auto p = picture(false, plan, lit)) {
            r.black = p->second;
            // Measured against pure black, not against the colour found: a terminal that shows
            // black as a dark grey gets a low share.
            r.darkshare = share(p->first, 0x000000);
        }
    }

    // X once: the colour after white, the PC's blue; Z brings white back.
    void blue(sizedrun& r, double plan, bool back)
    {
        const std::uint32_t white = lastlit();
        emulator.type({"x"});
        emulator.waitfor([&] { return lastlit() != white; }, 5s, "the next colour");
        // The first phases in it are painted, so the pictures find it.
        emulator.sleep(200ms);
        // seen still holds the colours of the last segment, white and black, so a picture that
        // shows either was taken too early.
        std::vector<std::uint32_t> neither;
        if (seen)
            neither = {seen->lit, seen->dark};
        if (auto p = picture(true, plan, neither))
            r.blue = p->second;
        if (back) {
            emulator.type({"z"});
            emulator.waitfor([&] { return lastlit() == white; }, 5s, "white again");
        }
    }

    void maximise()
    {
        // Noted before the request, so that a quick change of size is not missed.
        const int rows = emulator.log().rows, cols = emulator.log().cols;
        emulator.x().maximise(emulator.window());
        emulator.waitfor([&] { return emulator.log().rows != rows || emulator.log().cols != cols; }, 5s,
                         "the maximised size");
        // konsole shows the new size over the middle of the window for a second.
        emulator.sleep(1500ms);
    }

    // Until the last `count` phases written were all of the plan's length.
    void waitplan(double plan, std::size_t count)
    {
        // Phases written before the call do not count: they may still have the old length.
        const std::size_t from = emulator.log().phases.size();
        emulator.waitfor(
            [&] {
                const auto& p = emulator.log().phases;
                // `count` lengths need count + 1 phases, so even the first length compared begins
                // after the call.
                if (p.size() < from + count + 1)
                    return false;
                // At a plan of 25 ms, lengths from 23.5 to 26.5 ms pass; one outside that range
                // keeps the wait going.
                for (std::size_t i = p.size() - count; i < p.size(); ++i)
                    if (std::fabs(ms(p[i].read - p[i - 1].read) - plan) > 1.5)
                        return false;
                return true;
            },
            10s, "phases of " + std::to_string(int(plan)) + " ms");
    }

private:
    // 0 means no lit phase yet; it cannot be mistaken for one, since a lit colour is never 0.
    std::uint32_t lastlit()
    {
        const auto& p = emulator.log().phases;
        for (auto it = p.rbegin(); it != p.rend(); ++it)
            if (it->lit)
                return it->rgb;
        return 0;
    }

    // A picture of the window in the middle of a phase, once no pixel that
    // floods shows a colour of `others` (the other phase) any more, with the
    // colours they show, most shown first; what the window shows most where
    // no flashing was seen. The X server takes it at one moment; a terminal
    // that paints row by row has painted the rows when three columns of them
    // show none of the other phase.
    std::optional<std::pair<image, std::vector<std::uint32_t>>> picture(bool lit, double plan,
                                                                        const std::vector<std::uint32_t>& others)
    {
        for (int attempt = 0; attempt < 12; ++attempt) {
            // Only a phase that arrives from here on will do, so that its start is known and the
            // wait below can be timed from it.
            const std::size_t known = emulator.log().phases.size();
            try {
                emulator.waitfor(
                    [&] {
                        const auto& p = emulator.log().phases;
                        return p.size() > known && p.back().lit == lit;
                    },
                    2s, "a phase to picture");
            } catch (const std::runtime_error&) {
                // The wanted phase did not come in 2 s. The caller leaves its fields empty and the
                // run goes on.
                return std::nullopt;
            }
            // Once the paint is done: the picture takes milliseconds.
            const auto at = emulator.log().phases.back().read + msdur(painting > 0 ? painting + 1 : plan / 2);
            emulator.sleep(at > clock::now() ? at - clock::now() : clock::duration{});
            image img = emulator.x().grab(emulator.x().where(emulator.window()));
            if (img.pixels.empty())
                continue;
            // The flood colours in seen belong to columns of the height sampled then. At another
            // height, or without flashing seen, the commonest colour of the whole window stands
            // in.
            if (!seen || std::size_t(img.height) != seen->height)
                return std::make_pair(img, std::vector<std::uint32_t>{mostcommon(img)});
            std::map<std::uint32_t, std::size_t> counts;
            // Columns at a quarter, half and three quarters of the width: 200, 400 and 600 in a
            // window 800 wide.
            for (int quarter = 1; quarter <= 3; ++quarter)
                for (const auto& [rgb, n] : floodcolours(*seen, columnof(img, img.width * quarter / 4)))
                    counts[rgb] += n;
            // The paint was not finished or the next phase had begun; another phase is tried, up
            // to 12 in all.
            if (counts.empty() ||
                std::any_of(others.begin(), others.end(), [&](std::uint32_t c) { return counts.count(c) > 0; }))
                continue;
            std::vector<std::pair<std::size_t, std::uint32_t>> byuse;
            for (const auto& [rgb, n] : counts)
                byuse.push_back({n, rgb});
            // Sorted backwards by count, so the most shown colour comes first; equal counts are
            // ordered by colour value.
            std::sort(byuse.rbegin(), byuse.rend());
            std::vector<std::uint32_t> colours;
            for (const auto& [n, rgb] : byuse)
                colours.push_back(rgb);
            return std::make_pair(std::move(img), colours);
        }
        return std::nullopt;
    }

    terminal& emulator;
    std::size_t phasecount;
    // From the latest segment, so segment() has to run before pictures() and blue() for them to
    // tell the phases apart.
    std::optional<paints> seen;
    double painting = 0;  // ms from a write to its paint, nearly always
};

// Sends the repeats as one list of keys in a single call.
void press(terminal& t, const std::string& key, std::size_t times)
{
    t.type(std::vector<std::string>(times, key));
}

// flarix from the help screen to Q: at 80x25 rate 30, M ten times to rate
// 40; maximised rate 40, N ten times back to 30.
void flarixsteps(terminal& t, programrun& r, std::size_t phases)
{
    t.waitfor([&] { return t.log().marked; }, 10s, "the help text");
    // The help text reaches the screen; then the key.
    t.sleep(300ms);
    // Up to three tries of 3 s each, in case a key press is lost; the third failure is passed on.
    for (int tries = 0;; ++tries) {
        const auto pressed = clock::now();
        press(t, "space", 1);
        try {
            // Compares with the time of the key press, so colours set earlier, by the help screen
            // for instance, do not pass for flashing.
            t.waitfor([&] { return !t.log().phases.empty() && t.log().phases.back().read > pressed; }, 3s,
                      "the flashing");
            break;
        } catch (const std::runtime_error&) {
            if (tries == 2)
                throw;
        }
    }
    t.sleep(1s);
    scenario s(t, phases);
    sizedrun small;
    small.size = "80x25";
    // A rate of 30 a second is a plan of 33 ms a phase; a rate of 40 is 25 ms.
    small.segments.push_back(s.segment("rate 30", 33));
    s.pictures(small, 33);
    press(t, "m", 10);
    // The segment may start only when the log shows the new rate, or phases of the old length
    // would be measured with it.
    s.waitplan(25, 6);
    small.segments.push_back(s.segment("rate 40", 25));
    // Brings white back, so the maximised segments flash the same two colours.
    s.blue(small, 25, true);
    // Stored before maximising: r belongs to the caller, so these results survive if a later step
    // throws.
    r.sizes.push_back(small);

    s.maximise();
    sizedrun big;
    big.size = "maximised";
    // Measured first because the program is still at rate 40, but stored after rate 30 so that
    // both sizes list their segments in the same order.
    const paintedsegment fast = s.segment("rate 40", 25);
    press(t, "n", 10);
    s.waitplan(33, 4);
    big.segments.push_back(s.segment("rate 30", 33));
    big.segments.push_back(fast);
    s.pictures(big, 33);
    // White is not brought back, since Q follows.
    s.blue(big, 33, false);
    r.sizes.push_back(big);

    press(t, "q", 1);
    t.waitfor([&] { return t.log().ended; }, 5s, "the end after Q");
    r.status = t.log().status;
    // Only for a run with a positive length, so there is no division by zero. The result is the
    // relay's CPU time as a share of the run.
    if (t.log().endns > t.log().startns)
        r.relaycpu = double(t.log().cpuns) / double(t.log().endns - t.log().startns);
}

// The loop starts by itself and needs no key. It is not brought to an end here, so status and
// relaycpu are left alone and the terminal's destructor kills it.
void shellsteps(terminal& t, programrun& r, std::size_t phases)
{
    t.waitfor([&] { return t.log().phases.size() >= 2; }, 5s, "the shell loop");
    t.sleep(1s);
    scenario s(t, phases);
    sizedrun small;
    small.size = "80x25";
    small.segments.push_back(s.segment("shell loop", handphasems));
    s.pictures(small, handphasems);
    r.sizes.push_back(small);
    s.maximise();
    sizedrun big;
    big.size = "maximised";
    big.segments.push_back(s.segment("shell loop", handphasems));
    s.pictures(big, handphasems);
    r.sizes.push_back(big);
}

// The lines of the terminal's standard error, those alike counted together:
// numbers (times, addresses, process ids) do not tell them apart.
void stderrlines(const std::string& path, programrun& r)
{
    std::ifstream in(path);
    std::map<std::string, std::size_t> alike;
    for (std::string l; std::getline(in, l);) {
        if (l.empty())
            continue;
        ++r.stderrlines;
        std::string plain;
        // Turns each run of digits, decimals included, into one N: "took 12.5 ms at 7" becomes
        // "took N ms at N".
        for (std::size_t i = 0; i < l.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(l[i]));
            if (!digit)
                plain += l[i];
            else if (plain.empty() || plain.back() != 'N')
                plain += 'N';
            // Steps over a point between two digits, so 12.5 becomes N and not N.N.
            if (digit && i + 2 < l.size() && l[i + 1] == '.' && std::isdigit(static_cast<unsigned char>(l[i + 2])))
                ++i;
        }
        ++alike[plain];
    }
    std::vector<std::pair<std::string, std::size_t>> top(alike.begin(), alike.end());
    // Most frequent first; lines with equal counts come in no fixed order.
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 4)
        top.resize(4);
    r.stderrtop = top;
}

// For file names: "xterm, TERM=linux" becomes "xterm--term-linux". Each other character gives its
// own dash. The casts matter because the character functions do not take negative values.
std::string slug(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c))) : '-';
    return out;
}

// Uses the same argv function as the real start, with placeholders, so the text shown follows the
// command that is run.
std::string describe(const kind& k)
{
    std::vector<std::string> shown = k.argv({"flarix-relay", "...", "--", "PROGRAM"}, "DIR");
    std::string s;
    for (const std::string& a : shown)
        s += (s.empty() ? "" : " ") + a;
    for (const std::string& e : k.relayset)
        s += "; the program with " + e;
    return s;
}

}  // namespace

// The short form ends at the first space or comma: "tmux" asks for "tmux in xterm", and "xterm"
// asks for both "xterm" and "xterm, TERM=linux".
bool terminalnamed(const std::string& name, const std::string& asked)
{
    return asked == name || asked == name.substr(0, name.find_first_of(" ,"));
}

std::vector<std::string> terminalnames()
{
    std::vector<std::string> names;
    for (const kind& k : kinds())
        names.push_back(k.name);
    return names;
}

// One result for each terminal asked for, skipped ones included. The terminals run one after
// another on one desktop and share the scratch folder, which each start partly clears, so two must
// not run at once.
std::vector<terminalresult> terminalruns(const terminalsettings& set,
                                         const std::function<void(const std::string&)>& say)
{
    const std::size_t phases = set.quick ? 60 : 200;
    const std::string logs = set.out + "/terminals";
    std::filesystem::create_directories(logs);
    // An array and not a constant, because mkdtemp writes the chosen name over the X characters.
    char scratchname[] = "/tmp/flarix-bench-terminals-XXXXXX";
    if (!mkdtemp(scratchname))
        throw std::runtime_error("cannot make a scratch folder in /tmp");
    const std::string scratch = scratchname;
    // Removes the folder on each way out, exceptions included. Declared before the desktop, it is
    // destroyed after it. Errors are dropped because a destructor must not throw.
    struct cleanup {
        std::string dir;
        ~cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } removes{scratch};

    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (!onpath(tool))
            throw std::runtime_error(std::string(tool) + " is not installed (scripts/deps --test installs it)");
    desktop x(screensize);
    say("terminals: Xvfb " + std::string(screensize) + " on " + x.name() + " with openbox");

    // Written once and run with bash in each terminal that takes the shell loop.
    std::ofstream(scratch + "/shellloop") << set.shellloop << "\n";
    std::vector<terminalresult> all;
    for (const kind& k : kinds()) {
        // An empty list of names asks for all terminals.
        if (!set.only.empty() && std::none_of(set.only.begin(), set.only.end(), [&](const std::string& asked) {
                return terminalnamed(k.name, asked);
            }))
            continue;
        terminalresult result{k.name, describe(k), "", {}};
        // Goes through all binaries, so with several missing the message names the last one.
        for (const std::string& binary : k.binaries)
            if (!onpath(binary))
                result.skipped = "not installed: no " + binary + " on PATH (Debian package " +
                                 (binary == "xterm" ? std::string("xterm") : k.package) +
                                 "; scripts/deps --bench installs it)";
        if (!result.skipped.empty()) {
            say(k.name + ": skipped, " + result.skipped);
            all.push_back(result);
            continue;
        }
        for (const std::string& colorterm : k.variants) {
            variantrun v{colorterm, {}};
            std::vector<std::pair<std::string, std::vector<std::string>>> programs{{"flarix", {FLARIX_BINARY}}};
            if (k.shell && !set.quick)
                programs.push_back({"shell loop", {"bash", scratch + "/shellloop"}});
            for (const auto& [program, argv] : programs) {
                say(k.name + ", COLORTERM " + colorterm + ": " + program);
                programrun r;
                r.program = program;
                // Terminal, variant and program together make the name, so the runs of one
                // benchmark do not overwrite each other's logs.
                const std::string logbase = logs + "/" + slug(k.name) + "-" + colorterm + "-" + slug(program);
                try {
                    // Lives only inside the try block, so the terminal is closed before its
                    // standard error is read and before the next one starts.
                    terminal t(x, k, colorterm, argv, scratch, logbase);
                    r.term = t.log().term;
                    r.colorterm = t.log().colorterm;
                    if (program == "flarix")
                        flarixsteps(t, r, phases);
                    else
                        shellsteps(t, r, phases);
                } catch (const std::exception& e) {
                    // A stop has to end the whole benchmark and not become one run's note. It is
                    // known by its text alone, which must stay the same where it is thrown.
                    if (std::string(e.what()) == "stopped by a signal")
                        throw;
                    // Sizes already stored in r stay beside the note.
                    r.note = e.what();
                    say(k.name + ": " + r.note);
                }
                stderrlines(logbase + ".stderr", r);
                v.programs.push_back(r);
            }
            result.variants.push_back(v);
        }
        // A program that stored at least one size shows that the terminal works here, even if a
        // later step failed.
        const bool started = std::any_of(result.variants.begin(), result.variants.end(), [](const variantrun& v) {
            return std::any_of(v.programs.begin(), v.programs.end(),
                               [](const programrun& p) { return !p.sizes.empty(); });
        });
        // The note of the first program tried stands for the whole terminal.
        if (!started && !result.variants.empty() && !result.variants.front().programs.empty())
            result.skipped = "cannot start under Xvfb: " + result.variants.front().programs.front().note;
        all.push_back(result);
    }
    return all;
}

}  // namespace bench
