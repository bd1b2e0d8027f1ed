/*
 * Runs a program on a pseudo-terminal, or on pipes and files instead of one, and plays the
 * terminal for it by feeding what it writes to libvterm. The constructor forks and execs; from
 * then on bytes move only while a call such as pump(), send() or one of the waits is running, as
 * no thread is started. Output goes from the master into downlink, where a simulated link delay
 * holds it, then into chunks and through feed(), which scans it for sequences the harness follows
 * itself. Keys and answers travel the other way, through uplink and tochild to the master. session
 * only forwards to session::impl, which owns the child, the descriptors and the screen.
 */
#include "ptyterm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vterm.h>

extern char** environ;

namespace ptyterm {

bool operator==(rgb a, rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
bool operator!=(rgb a, rgb b) { return !(a == b); }

// All three fields count: a cell left at the default background differs from one painted
// explicitly in the same RGB, so a screen that mixes the two is not uniform.
bool operator==(const background& a, const background& b)
{
    return a.colour == b.colour && a.isdefault == b.isdefault && a.index == b.index;
}
bool operator!=(const background& a, const background& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& os, const background& bg)
{
    // The casts make the components print as numbers, where a byte-sized type would go to the
    // stream as a character.
    os << "rgb(" << int(bg.colour.r) << ',' << int(bg.colour.g) << ',' << int(bg.colour.b) << ')';
    if (bg.isdefault)
        os << " default";
    if (bg.index)
        os << " index " << *bg.index;
    return os;
}

bool operator==(pos a, pos b) { return a.row == b.row && a.col == b.col; }
bool operator!=(pos a, pos b) { return !(a == b); }
std::ostream& operator<<(std::ostream& os, pos at)
{
    return os << '(' << at.row << ',' << at.col << ')';
}

namespace {

// Sole owner of one descriptor, or of none at -1. Moving leaves -1 in the source, so a number is
// closed by one owner only; the declared moves also rule out copying.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : number(fd) {}
    descriptor(descriptor&& other) noexcept : number(std::exchange(other.number, -1)) {}
    // The source is emptied before reset() closes the old number, so even a move onto itself keeps
    // its descriptor open.
    descriptor& operator=(descriptor&& other) noexcept
    {
        reset(std::exchange(other.number, -1));
        return *this;
    }
    ~descriptor() { reset(); }

    int get() const { return number; }
    bool valid() const { return number >= 0; }
    // Closes what is held and takes ownership of fd. The number already held must not be passed
    // in: it would be closed and then kept.
    void reset(int fd = -1)
    {
        if (number >= 0)
            ::close(number);
        number = fd;
    }

private:
    int number = -1;
};

// Reads errno at the call, so it has to follow the failed call before anything else can change it.
[[noreturn]] void throwerrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), "ptyterm: " + what);
}

// If this process runs with a standard descriptor closed, a new descriptor
// can land on 0, 1 or 2 and be overwritten in the child when it sets up its
// own; so the child's pipe ends are moved above them.
descriptor abovestandard(int fd)
{
    if (fd > STDERR_FILENO)
        return descriptor(fd);
    // Takes the lowest free number from 3 up, again close-on-exec. The old number is closed
    // whether or not this works, so the caller gives up ownership of fd in either case.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Saved because the close that follows may overwrite errno, which the exception is to report.
    int error = errno;
    ::close(fd);
    if (moved < 0) {
        errno = error;
        throwerrno("fcntl");
    }
    return descriptor(moved);
}

// Both ends are close-on-exec, and for the report pipe that is what signals a successful exec.
// Only the write end is moved up, since the child uses no read end. The read end is wrapped first,
// so it is closed if moving the other throws.
std::pair<descriptor, descriptor> makepipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwerrno("pipe");
    descriptor readend(fds[0]);
    descriptor writeend = abovestandard(fds[1]);
    return {std::move(readend), std::move(writeend)};
}

// flushtochild() depends on this for the master: when the terminal's input queue is full, write
// returns EAGAIN and the rest stays in tochild, where a blocking write would hang the harness.
void setnonblocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throwerrno("fcntl");
}

// Starts from the environment of this process, evens out what depends on the terminal the tests
// run in, then applies how.env in order, so a later entry for the same name wins over an earlier
// one and over the defaults here.
std::vector<std::string> childenvironment(const options& how)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    auto unset = [&env](const std::string& name) {
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&name](const std::string& entry) {
                                     // The '=' right after the name is required, so unsetting TERM
                                     // leaves TERMINFO=... alone: its character at index 4 is 'I'.
                                     return entry.size() > name.size() && entry[name.size()] == '=' &&
                                            entry.compare(0, name.size(), name) == 0;
                                 }),
                  env.end());
    };
    // Removing the name first leaves one entry for it; with duplicates the program could find the
    // old value.
    auto set = [&](const std::string& name, const std::string& value) {
        unset(name);
        env.push_back(name + '=' + value);
    };
    // LINES and COLUMNS would describe the runner's window, not the size given to the pty, and
    // COLORTERM would make the program's colours depend on where the tests are run.
    for (const char* name : {"COLORTERM", "LINES", "COLUMNS"})
        unset(name);
    set("TERM", "xterm-256color");
    for (const auto& [name, value] : how.env) {
        if (value)
            set(name, *value);
        else
            unset(name);
    }
    return env;
}

// The result points into the strings, so they must be neither changed nor destroyed while it is in
// use. The null at the end is what exec takes as the end of the list.
std::vector<char*> cstrings(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// What the child reports through the exec pipe when a step before exec fails.
enum class childstep : int { stdinopen, stdoutopen, stderropen, session, chdir, exec };

const char* stepname(childstep step)
{
    switch (step) {
    case childstep::stdinopen: return "open stdin file";
    case childstep::stdoutopen: return "open stdout file";
    case childstep::stderropen: return "open stderr file";
    case childstep::session: return "setsid";
    case childstep::chdir: return "chdir";
    case childstep::exec: return "exec";
    }
    // Reached only for a value outside the enumeration; the step arrives as raw bytes from the
    // pipe.
    return "start";
}

// Sent as raw bytes, which works because both ends are the same program image after fork. It is
// far below the size up to which a pipe write is atomic, so the parent reads it whole or not at
// all.
struct childfailure {
    childstep step;
    int error;
};

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are made, as the parent may have other threads.
struct childplan {
    // argv and envp point into these two vectors, which therefore have to be filled first and left
    // alone afterwards.
    std::vector<std::string> argvstorage;
    std::vector<std::string> envstorage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const options* how = nullptr;
    int reportfd = -1;
    int stdoutpipe = -1;  // write ends, used only without a pty
    int stderrpipe = -1;
};

// Leaves by _exit, so the stdio buffers and exit handlers copied from the parent are not run a
// second time in the child. The parent goes by the report on the pipe, not by the exit status.
[[noreturn]] void childfail(const childplan& plan, childstep step)
{
    // errno must still be that of the failed step, so callers come here straight from the failure.
    childfailure failure{step, errno};
    ssize_t ignored = ::write(plan.reportfd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Puts `fd` on `target` for the program to inherit.
void childplace(const childplan& plan, int fd, int target, childstep step)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the stream
    // would be gone after exec; here the flag is cleared instead.
    if (fd == target) {
        if (::fcntl(fd, F_SETFD, 0) != 0)
            childfail(plan, step);
        return;
    }
    // The copy made by dup2 has no close-on-exec flag and survives, while the original keeps its
    // own and goes at exec.
    if (::dup2(fd, target) < 0)
        childfail(plan, step);
}

void childopen(const childplan& plan, const char* path, int target, int flags, childstep step)
{
    // O_NOCTTY matters because the child has just become a session leader without a terminal:
    // opening a terminal device could otherwise make it the controlling one.
    int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        childfail(plan, step);
    childplace(plan, fd, target, step);
    // If the file landed on target itself, closing it would close the stream just set up.
    if (fd != target)
        ::close(fd);
}

// Runs in the forked child and does not return. The steps are ordered: signals first, then the
// session, the three streams, the working directory and exec, with each checked failure reported
// to start() under its own name.
[[noreturn]] void runchild(const childplan& plan)
{
    const options& how = *plan.how;

    // Ignored signals and the signal mask survive exec; a test runner started
    // in the background ignores SIGINT, for one.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP refuse a new action; the result is not looked at, so the loop simply
    // passes over them.
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // forkpty has already made the child a session leader, and a second setsid would fail. Without
    // a pty it is needed here, because stop() signals the whole process group by the child's pid.
    if (!how.controllingterminal && ::setsid() < 0)
        childfail(plan, childstep::session);

    constexpr int outflags = O_WRONLY | O_CREAT | O_TRUNC;
    // A path given for a stream wins even on a pty. Without one, the stream stays on the pty if
    // there is one; otherwise input comes from /dev/null and output goes to the pipes.
    if (!how.stdinpath.empty())
        childopen(plan, how.stdinpath.c_str(), STDIN_FILENO, O_RDONLY, childstep::stdinopen);
    else if (!how.controllingterminal)
        childopen(plan, "/dev/null", STDIN_FILENO, O_RDONLY, childstep::stdinopen);
    if (!how.stdoutpath.empty())
        childopen(plan, how.stdoutpath.c_str(), STDOUT_FILENO, outflags, childstep::stdoutopen);
    else if (!how.controllingterminal)
        childplace(plan, plan.stdoutpipe, STDOUT_FILENO, childstep::stdoutopen);
    if (!how.stderrpath.empty())
        childopen(plan, how.stderrpath.c_str(), STDERR_FILENO, outflags, childstep::stderropen);
    else if (!how.controllingterminal)
        childplace(plan, plan.stderrpipe, STDERR_FILENO, childstep::stderropen);

    // Done after the files are opened, so relative stream paths are taken from the harness's
    // directory, while a relative program path containing a slash is taken from how.cwd.
    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0)
        childfail(plan, childstep::chdir);

    // Descriptors the parent opened without O_CLOEXEC must not reach the
    // program; a stray pipe end would keep its reader from seeing EOF.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    ::execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
    // Reached only when exec failed. The report pipe still works, since close_range marked the
    // descriptors close-on-exec rather than closing them.
    childfail(plan, childstep::exec);
}

// rgb:R/G/B with one to four hex digits a component, as X11 writes colours.
bool parsecolour(const std::string& text, rgb& out)
{
    if (text.rfind("rgb:", 0) != 0)
        return false;
    std::uint8_t parts[3];
    std::size_t at = 4;
    for (int i = 0; i < 3; ++i) {
        // The first two components end at a slash, the last at the end of the text. A missing
        // slash gives npos, which becomes zero digits and is refused, as is an empty component.
        const std::size_t end = i < 2 ? text.find('/', at) : text.size();
        const std::size_t digits = end == std::string::npos ? 0 : end - at;
        if (digits < 1 || digits > 4)
            return false;
        for (std::size_t k = at; k < end; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(text[k])))
                return false;
        const unsigned long value = std::stoul(text.substr(at, digits), nullptr, 16);
        // The largest value the digits can hold, so that any width scales to 0..255 with rounding.
        // For "8", top is 15 and (8 * 255 + 7) / 15 gives 136; for "8000", top is 65535 and the
        // result is 128.
        const unsigned long top = (1UL << (4 * digits)) - 1;
        parts[i] = std::uint8_t((value * 255 + top / 2) / top);
        at = end + 1;
    }
    // Written only once all three components are good, so a malformed colour leaves the caller's
    // value as it was.
    out = {parts[0], parts[1], parts[2]};
    return true;
}

}  // namespace

// The state behind a session. libvterm holds this object's address as callback data, so it cannot
// be copied; session keeps it on the heap, where its address stays the same when the session is
// moved.
class session::impl {
public:
    explicit impl(const options& how);
    ~impl();
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    bool pump(std::chrono::milliseconds timeout);
    void send(std::string_view bytes);
    void tryreap();
    // Reaped, and every stream the child could write to is at EOF.
    bool finished() const { return reaped && !masterreading() && !out.valid() && !err.valid(); }
    // Output read but not yet delivered to the screen.
    bool inflight() const { return !downlink.empty(); }
    void resize(int rows, int cols);
    void hangup();
    ptyterm::background background(int row, int col) const;
    std::optional<ptyterm::background> uniformbackground() const;
    void setobserver(backgroundobserver next);

    // -1 until start() has forked; stop() takes that as nothing to end.
    pid_t pid = -1;
    bool reaped = false;
    // Stays empty while the child runs, and also when something else in this process reaped it, so
    // a set reaped does not imply a status.
    std::optional<support::exitstatus> status;
    descriptor master;
    std::string capturedout, capturederr;
    std::vector<chunk> chunks;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    bool cursorvisible = true;
    bool altscreen = false;
    // While the program holds a synchronized update open, the observer is not called, so
    // half-drawn frames go unreported.
    bool syncopen = false;

private:
    // After EOF the master is no longer read but stays open, so childtermios() can still ask for
    // the modes the program left.
    bool masterreading() const { return master.valid() && !mastereof; }
    void start(const options& how);
    void stop();
    bool readmaster();
    static bool readpipe(descriptor& fd, std::string& into);
    void sendup(clock::time_point due, std::string bytes);
    void answerup(std::string_view bytes);
    void deliver();
    std::optional<clock::time_point> nextdue() const;
    void flushtochild();
    void feed(const char* data, std::size_t len, clock::time_point time);
    bool scansync(char c);
    enum class osc { none, setbackground, askbackground };
    osc scantitle(char c, clock::time_point time);
    void answerbackground();
    void setdefaultbackground();
    void answer(char c);
    void observe(clock::time_point time);

    static int onsettermprop(VTermProp prop, VTermValue* val, void* user);
    static void onoutput(const char* s, std::size_t len, void* user);

    bool mastereof = false;
    descriptor out, err;
    struct pending {
        clock::time_point due;
        std::string bytes;
    };
    // Bytes on the link, by the time they reach the far end.
    std::deque<pending> downlink, uplink;
    // linkdelay applies once in each direction; answerdelay is the time before the terminal
    // answers, and answerbytegap the time between the bytes of an answer.
    std::chrono::milliseconds linkdelay, answerdelay, answerbytegap;
    // Suppresses the terminal's answers only; keys given to send() still go out.
    bool silent;
    // When the terminal can start sending its next answer.
    clock::time_point answersdone;
    // When the terminal made each answer, and when its last byte goes.
    std::vector<std::pair<clock::time_point, clock::time_point>> answering;
    // Due bytes for the program that it has not taken yet.
    std::string tochild;
    std::size_t syncmatched = 0;
    // The control sequence being read, from its ESC, while it may be one
    // that changes the title.
    std::string titleseq;
    // Bytes fed over the whole session, the current one included. A title change records it as its
    // position in the output.
    std::size_t fed = 0;
    std::vector<std::pair<std::string, std::string>> answers;
    // The end of what was fed, where a question may have begun.
    std::string asked;

public:
    std::string title;
    // The default background where the terminal keeps one of its own.
    std::optional<rgb> ownbackground;
    rgb askedbackground;
    std::vector<std::string> titlestack;
    std::vector<titlechange> titlechanges;

private:
    backgroundobserver observer;
    // The state last reported, where nullopt stands for a screen of mixed backgrounds.
    std::optional<ptyterm::background> lastuniform;
};

session::impl::impl(const options& how)
{
    // The arguments are checked before libvterm allocates anything, so these throws have nothing
    // to release.
    if (how.argv.empty())
        throw std::invalid_argument("ptyterm: empty argv");
    if (how.rows < 1 || how.cols < 1)
        throw std::invalid_argument("ptyterm: terminal size below 1x1");

    answers = how.answers;
    linkdelay = how.linkdelay;
    answerdelay = how.answerdelay;
    answerbytegap = how.answerbytegap;
    silent = how.silent;
    ownbackground = how.defaultbackground;
    vt = vterm_new(how.rows, how.cols);
    if (!vt)
        throw std::runtime_error("ptyterm: vterm_new failed");
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &impl::onoutput, this);
    screen = vterm_obtain_screen(vt);
    // Without this libvterm refuses DECSET 1049 and 47 and stays on the
    // primary screen.
    vterm_screen_enable_altscreen(screen, 1);
    // The screen keeps its own state callbacks (damage, cursor movement and
    // the rest) whichever of these are set; only property changes are needed.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = &impl::onsettermprop;
        return c;
    }();
    // The table is static because libvterm keeps the pointer to it, not a copy.
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
    // Set before the child starts, so its first output is already drawn on this background.
    if (ownbackground) {
        askedbackground = *ownbackground;
        setdefaultbackground();
    }

    try {
        start(how);
    } catch (...) {
        // A constructor that throws gets no destructor call, so a child already forked and the
        // terminal are released here by hand.
        stop();
        vterm_free(vt);
        throw;
    }
}

session::impl::~impl()
{
    stop();
    vterm_free(vt);
}

void session::impl::stop()
{
    // Without a child the kills below must not run: kill with a pid of -1 goes to every process
    // this user may signal.
    if (pid <= 0)
        return;
    // The child leads its own process group, so this also ends what it left
    // running. Once the child is reaped the group is only signalled while
    // something still holds the terminal or a pipe; that is most likely a
    // member of the group, and a live member keeps its number from reuse.
    if (!reaped || !finished())
        ::kill(-pid, SIGKILL);
    // The direct kill covers a child that has not reached setsid yet and so has no group of its
    // own. The wait then blocks until it is gone, leaving no zombie.
    if (!reaped) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
}

void session::impl::start(const options& how)
{
    childplan plan;
    plan.how = &how;
    plan.argvstorage = how.argv;
    plan.envstorage = childenvironment(how);
    // Taken only after both storage vectors have their final contents, as changing them would
    // leave these pointers dangling.
    plan.argv = cstrings(plan.argvstorage);
    plan.envp = cstrings(plan.envstorage);

    auto [reportread, reportwrite] = makepipe();
    plan.reportfd = reportwrite.get();
    descriptor outwrite, errwrite;
    // Pipes are made only for output streams that have neither a terminal nor a file; out and err
    // otherwise stay invalid and pump() skips them.
    if (!how.controllingterminal) {
        if (how.stdoutpath.empty()) {
            std::tie(out, outwrite) = makepipe();
            plan.stdoutpipe = outwrite.get();
        }
        if (how.stderrpath.empty()) {
            std::tie(err, errwrite) = makepipe();
            plan.stderrpipe = errwrite.get();
        }
    }

    if (how.controllingterminal) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(how.rows);
        ws.ws_col = static_cast<unsigned short>(how.cols);
        int masterfd = -1;
        // Gives the child its own session with the slave as controlling terminal and as
        // descriptors 0, 1 and 2, already at the requested size when the program first asks.
        pid = ::forkpty(&masterfd, nullptr, nullptr, &ws);
        if (pid == 0)
            runchild(plan);
        if (pid < 0)
            throwerrno("forkpty");
        master.reset(masterfd);
        // Keeps programs started later by this process from inheriting the master, which would
        // hold the terminal open after hangup().
        if (::fcntl(masterfd, F_SETFD, FD_CLOEXEC) != 0)
            throwerrno("fcntl");
        setnonblocking(masterfd);
    } else {
        pid = ::fork();
        if (pid == 0)
            runchild(plan);
        if (pid < 0)
            throwerrno("fork");
    }
    // The parent's write ends must go before the read below: with its own copy of the report pipe
    // open it would wait forever for an EOF, and out and err would not end with the child either.
    reportwrite.reset();
    outwrite.reset();
    errwrite.reset();
    for (descriptor* fd : {&out, &err})
        if (fd->valid())
            setnonblocking(fd->get());

    // The report pipe closes at exec; a failure before that arrives on it.
    childfailure failure{};
    ssize_t n;
    // Blocks until the child has either exec'd, which gives 0 bytes, or reported a failure.
    while ((n = ::read(reportread.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    // The child is waited for here and marked reaped, so stop() does not wait for it again. The
    // exception carries the child's errno, not the parent's.
    if (n == static_cast<ssize_t>(sizeof failure)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        throw std::system_error(failure.error, std::generic_category(),
                                std::string("ptyterm: ") + stepname(failure.step) + " " +
                                    how.argv[0]);
    }
}

// One round: waits up to timeout, reads each ready stream once, delivers what is due and tries to
// reap. Returns true only if bytes were read from the child; delivering delayed bytes does not
// count.
bool session::impl::pump(std::chrono::milliseconds timeout)
{
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int masterat = -1, outat = -1, errat = -1;
    if (masterreading()) {
        masterat = int(count);
        short events = POLLIN;
        // Asked for only with bytes waiting: a terminal is nearly always writable, and poll would
        // then return at once and turn the waits into busy loops.
        if (!tochild.empty())
            events |= POLLOUT;
        fds[count++] = {master.get(), events, 0};
    }
    if (out.valid()) {
        outat = int(count);
        fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err.valid()) {
        errat = int(count);
        fds[count++] = {err.get(), POLLIN, 0};
    }

    bool got = false;
    // Wakes for the next bytes due on the link. Rounding up matters: with 0.4 ms left it waits 1
    // ms, where rounding down would poll with 0 until the time came.
    if (auto due = nextdue())
        timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(*due - clock::now()));
    // A due time already past gives a negative wait, which poll would take as no timeout at all.
    int waitms = int(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
    // With no stream left to poll, sleeping keeps the callers' loops from spinning while they wait
    // for the link or for the child's exit.
    if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitms));
    } else {
        int ready = ::poll(fds.data(), count, waitms);
        if (ready < 0 && errno != EINTR)
            throwerrno("poll");
        if (ready > 0) {
            // A hangup or error also leads to a read, as that is where EOF is found and the stream
            // retired.
            constexpr short readable = POLLIN | POLLHUP | POLLERR;
            if (masterat >= 0) {
                if (fds[masterat].revents & POLLOUT)
                    flushtochild();
                if (fds[masterat].revents & readable)
                    got |= readmaster();
            }
            if (outat >= 0 && (fds[outat].revents & readable))
                got |= readpipe(out, capturedout);
            if (errat >= 0 && (fds[errat].revents & readable))
                got |= readpipe(err, capturederr);
        }
    }
    deliver();
    tryreap();
    return got;
}

bool session::impl::readmaster()
{
    char buf[65536];
    ssize_t n = ::read(master.get(), buf, sizeof buf);
    if (n > 0) {
        // The delay is the same for all output, so due times never decrease along the queue and
        // deliver() need look only at its front.
        downlink.push_back({clock::now() + linkdelay, std::string(buf, std::size_t(n))});
        deliver();
        return true;
    }
    // EIO is how a pty master reports that every slave descriptor is closed.
    if (n == 0 || errno == EIO) {
        // Nobody is left to read input, so what was on its way is dropped. downlink is kept:
        // output already written still has to reach the screen.
        mastereof = true;
        tochild.clear();
        uplink.clear();
    } else if (errno != EAGAIN && errno != EINTR) {
        throwerrno("read pty");
    }
    return false;
}

bool session::impl::readpipe(descriptor& fd, std::string& into)
{
    char buf[65536];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        into.append(buf, std::size_t(n));
        return true;
    }
    // Closing at EOF makes the descriptor invalid, which is how pump() and finished() know this
    // stream is done.
    if (n == 0)
        fd.reset();
    else if (errno != EAGAIN && errno != EINTR)
        throwerrno("read pipe");
    return false;
}

void session::impl::sendup(clock::time_point due, std::string bytes)
{
    if (!masterreading())
        return;
    // Keeps uplink sorted by due time, with equal times in order of arrival: into 5, 5, 9 a new 5
    // goes just before the 9.
    auto at = std::upper_bound(uplink.begin(), uplink.end(), due,
                               [](clock::time_point t, const pending& p) { return t < p.due; });
    uplink.insert(at, {due, std::move(bytes)});
}

void session::impl::answerup(std::string_view bytes)
{
    if (silent)
        return;
    // Sends an answer byte by byte, after any earlier one. With answerdelay 10, gap 2 and
    // linkdelay 5, three bytes asked for at 0 leave at 10, 12 and 14 and arrive at 15, 17 and 19.
    // answersdone becomes 16, where an answer asked for at 1 would start.
    const clock::time_point made = clock::now() + answerdelay;
    clock::time_point at = std::max(made, answersdone);
    clock::time_point last = at;
    for (char c : bytes) {
        last = at;
        sendup(at + linkdelay, std::string(1, c));
        at += answerbytegap;
    }
    answersdone = at;
    answering.push_back({made, last});
}

void session::impl::deliver()
{
    while (!downlink.empty() && downlink.front().due <= clock::now()) {
        // Stamped with the time the terminal gets the bytes, not the time they were read from the
        // master.
        chunks.push_back({clock::now(), std::move(downlink.front().bytes)});
        downlink.pop_front();
        // This reference holds only while chunks does not grow, so nothing called from feed(), the
        // observer included, may pump the session.
        const chunk& fresh = chunks.back();
        feed(fresh.bytes.data(), fresh.bytes.size(), fresh.time);
    }
    // Sends answers made while feeding in the same round if no delay holds them.
    flushtochild();
}

std::optional<clock::time_point> session::impl::nextdue() const
{
    // Both queues are sorted by due time, so comparing their fronts is enough.
    std::optional<clock::time_point> due;
    if (!downlink.empty())
        due = downlink.front().due;
    if (!uplink.empty() && (!due || uplink.front().due < *due))
        due = uplink.front().due;
    return due;
}

void session::impl::flushtochild()
{
    while (!uplink.empty() && uplink.front().due <= clock::now()) {
        tochild += uplink.front().bytes;
        uplink.pop_front();
    }
    while (!tochild.empty() && masterreading()) {
        ssize_t n = ::write(master.get(), tochild.data(), tochild.size());
        if (n > 0) {
            // A write may take only part; the rest stays at the front for the next turn.
            tochild.erase(0, std::size_t(n));
        } else if (errno == EIO) {
            // The slave side is closed, so the input has no reader and is dropped rather than
            // reported as an error.
            tochild.clear();
        } else if (errno != EINTR) {
            if (errno != EAGAIN)
                throwerrno("write pty");
            // On EAGAIN the bytes stay in tochild, and pump() then asks poll for room to write.
            return;
        }
    }
}

void session::impl::send(std::string_view bytes)
{
    if (!master.valid())
        throw std::logic_error("ptyterm: send without a terminal");
    // The terminal sends in order: a key typed once it has made answers that
    // are still on their way byte by byte follows their last byte.
    const clock::time_point now = clock::now();
    clock::time_point due = now + linkdelay;
    // Only answers already made hold a key back. With one made at 10, last byte at 14 and
    // linkdelay 5, a key at 12 would be due at 17 but moves to 19, behind that byte; a key at 8
    // arrives at 13, ahead of the answer.
    for (const auto& [start, end] : answering)
        if (start <= now)
            due = std::max(due, end + linkdelay);
    // An answer whose last byte has left can no longer push a key later than now + linkdelay.
    answering.erase(std::remove_if(answering.begin(), answering.end(),
                                   [now](const std::pair<clock::time_point, clock::time_point>& a) {
                                       return a.second <= now;
                                   }),
                    answering.end());
    sendup(due, std::string(bytes));
    flushtochild();
    const auto deadline = clock::now() + std::chrono::seconds(5);
    // Waits for the bytes already due, not for those still on the link, so with a delay send() can
    // return before the key arrives. Pumping meanwhile reads output, without which a program
    // blocked on writing would not get round to its input.
    while (!tochild.empty() && masterreading()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("ptyterm: the program did not take its input within 5 s");
        pump(std::min(left, std::chrono::milliseconds(50)));
    }
}

void session::impl::tryreap()
{
    if (reaped)
        return;
    int waitstatus = 0;
    // WNOHANG makes this a mere check: 0 means the child still runs, and nothing changes.
    pid_t r = ::waitpid(pid, &waitstatus, WNOHANG);
    if (r == pid) {
        reaped = true;
        status = support::exitstatus::ofwait(waitstatus);
    } else if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (SIGCHLD ignored in this process, say).
        reaped = true;
    }
}

void session::impl::answer(char c)
{
    // A sliding window over the output, as long as the longest question, so a question split
    // between two chunks is still matched at its last byte.
    asked += c;
    std::size_t longest = 0;
    for (const auto& [question, reply] : answers) {
        longest = std::max(longest, question.size());
        if (asked.size() >= question.size() &&
            asked.compare(asked.size() - question.size(), question.size(), question) == 0)
            answerup(reply);
    }
    if (asked.size() > longest)
        asked.erase(0, asked.size() - longest);
}

void session::impl::feed(const char* data, std::size_t len, clock::time_point time)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < len; ++i) {
        ++fed;
        if (!answers.empty())
            answer(data[i]);
        const osc seen = scantitle(data[i], time);
        // libvterm first gets everything through the colour command, so text before it is handled
        // under the old background and text after it under the new, and a query is answered with
        // the colour in force at that point.
        if (seen != osc::none && ownbackground) {
            // In order with what libvterm answers itself.
            vterm_input_write(vt, data + start, i + 1 - start);
            start = i + 1;
            if (seen == osc::setbackground)
                setdefaultbackground();
            else
                answerbackground();
        }
        if (scansync(data[i])) {
            // The screen is looked at right where an update closes, so its finished frame is seen
            // even if the same chunk goes on to open another.
            vterm_input_write(vt, data + start, i + 1 - start);
            start = i + 1;
            observe(time);
        }
    }
    vterm_input_write(vt, data + start, len - start);
    // Inside an open update the look is put off until it closes, possibly in a later chunk.
    if (!syncopen)
        observe(time);
}

// libvterm 0.1.4 does not know mode 2026, so the harness follows it itself:
// a byte-wise match of ESC [ ? 2026 h / l that carries over between chunks.
// Returns true on the final byte of an ESC [ ? 2026 l.
bool session::impl::scansync(char c)
{
    constexpr std::string_view prefix = "\x1b[?2026";
    // All seven bytes of the prefix have matched and this one decides: h opens, l closes, and
    // anything else falls through to be matched afresh, as it may be the ESC of a new sequence.
    if (syncmatched == prefix.size()) {
        syncmatched = 0;
        if (c == 'h') {
            syncopen = true;
            return false;
        }
        if (c == 'l') {
            syncopen = false;
            return true;
        }
    }
    // ESC occurs only at the start of the prefix, so after a mismatch the match can restart at
    // this byte or not at all.
    if (c == prefix[syncmatched])
        ++syncmatched;
    else
        syncmatched = c == prefix[0] ? 1 : 0;
    return false;
}

// ESC ] 0 ; or ESC ] 2 ; and the title up to BEL or ESC \, and ESC [ 22 t
// or ESC [ 23 t with a second parameter of 0 (title and icon) or 2 (title).
// Also ESC ] 11 ; rgb:R/G/B, which sets the default background, and
// ESC ] 11 ; ?, which asks for it: reported at their last byte, the colour
// set in askedbackground.
session::impl::osc session::impl::scantitle(char c, clock::time_point time)
{
    // Bounds what is kept of a sequence that is never ended.
    constexpr std::size_t longest = 4096;
    if (titleseq.empty()) {
        if (c == '\x1b')
            titleseq = c;
        return osc::none;
    }
    titleseq += c;
    // Only ESC [ and ESC ] can lead to the sequences followed here; others are dropped at their
    // second byte.
    if (titleseq.size() == 2) {
        if (c != ']' && c != '[')
            titleseq.clear();
        return osc::none;
    }
    // Records the title as it stands after the change; for a save, that is the title put on the
    // stack.
    auto change = [&](titlechange::action kind) {
        titlechanges.push_back({time, kind, title, fed});
        titleseq.clear();
    };
    if (titleseq[1] == '[') {
        // A byte in this range ends an ESC [ sequence. For ESC [ 22;0 t the collected length is 7,
        // so the parameters are the 4 characters from index 2, "22;0".
        if (c >= 0x40 && c <= 0x7E) {
            const std::string params = titleseq.substr(2, titleseq.size() - 3);
            if (c == 't' && (params == "22" || params == "22;0" || params == "22;2")) {
                titlestack.push_back(title);
                change(titlechange::save);
            } else if (c == 't' && (params == "23" || params == "23;0" || params == "23;2")) {
                // With nothing saved the title stays as it is, but the restore is still recorded.
                if (!titlestack.empty()) {
                    title = titlestack.back();
                    titlestack.pop_back();
                }
                change(titlechange::restore);
            }
            titleseq.clear();
        } else if (c < 0x20 || titleseq.size() > longest) {
            titleseq.clear();
        }
        return osc::none;
    }
    const bool bel = c == '\a';
    const bool st = c == '\\' && titleseq[titleseq.size() - 2] == '\x1b';
    if (bel || st) {
        // Cuts off the two leading bytes and the terminator, one byte for BEL and two for ESC \.
        // "ESC ] 0;hi BEL" has 7 bytes, which leaves "0;hi".
        const std::string body = titleseq.substr(2, titleseq.size() - 2 - (bel ? 1 : 2));
        if (body.rfind("0;", 0) == 0 || body.rfind("2;", 0) == 0) {
            title = body.substr(2);
            change(titlechange::set);
        }
        titleseq.clear();
        if (body == "11;?")
            return osc::askbackground;
        // A colour that does not parse leaves askedbackground unchanged and is reported as none.
        if (body.rfind("11;", 0) == 0 && parsecolour(body.substr(3), askedbackground))
            return osc::setbackground;
        return osc::none;
    } else if (titleseq.size() > longest) {
        titleseq.clear();
    }
    return osc::none;
}

void session::impl::setdefaultbackground()
{
    *ownbackground = askedbackground;
    VTermColor fg, bg;
    // Read first because the call below sets both colours: the foreground is handed back
    // unchanged. ownbackground must hold a value here, which feed() and the constructor check.
    vterm_state_get_default_colors(vterm_obtain_state(vt), &fg, &bg);
    vterm_color_rgb(&bg, ownbackground->r, ownbackground->g, ownbackground->b);
    vterm_state_set_default_colors(vterm_obtain_state(vt), &fg, &bg);
}

void session::impl::answerbackground()
{
    static const char digits[] = "0123456789abcdef";
    std::string reply = "\x1b]11;rgb:";
    // Two hex digits a component, with a slash before all but the first: 0, 170, 255 becomes
    // rgb:00/aa/ff.
    for (std::uint8_t v : {ownbackground->r, ownbackground->g, ownbackground->b}) {
        if (reply.back() != ':')
            reply += '/';
        reply += digits[v >> 4];
        reply += digits[v & 15];
    }
    answerup(reply + "\x1b\\");
}

void session::impl::observe(clock::time_point time)
{
    // Comparing all cells is costly, so it is not done without an observer.
    if (!observer)
        return;
    std::optional<ptyterm::background> now = uniformbackground();
    // Only changes are reported; turning from one colour to a mixed screen is a change too, passed
    // on as nullopt.
    if (now == lastuniform)
        return;
    lastuniform = now;
    observer(now, time);
}

void session::impl::setobserver(backgroundobserver next)
{
    observer = std::move(next);
    // The present state becomes the baseline, so the new observer first hears of the next change,
    // not of what is already shown.
    lastuniform = uniformbackground();
}

void session::impl::resize(int rows, int cols)
{
    if (rows < 1 || cols < 1)
        throw std::invalid_argument("ptyterm: terminal size below 1x1");
    if (master.valid()) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        // The kernel sends SIGWINCH to the terminal's foreground group. The program's redrawn
        // output is read only in a later pump(), by which time the screen below has its new size.
        if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0)
            throwerrno("TIOCSWINSZ");
    }
    vterm_set_size(vt, rows, cols);
    if (!syncopen)
        observe(clock::now());
}

void session::impl::hangup()
{
    // Closing the master hangs up the terminal, and the kernel sends SIGHUP to the session's
    // leader. Output still on the link is lost to the screen; afterwards send() throws and
    // childtermios() returns nothing.
    master.reset();
    tochild.clear();
    uplink.clear();
    downlink.clear();
}

background session::impl::background(int row, int col) const
{
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    if (row < 0 || row >= rows || col < 0 || col >= cols)
        throw std::out_of_range("ptyterm: cell outside the screen");
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
    ptyterm::background bg;
    // The default flag and the index are read before the conversion below, which rewrites the
    // colour in place.
    bg.isdefault = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    if (VTERM_COLOR_IS_INDEXED(&cell.bg))
        bg.index = cell.bg.indexed.idx;
    vterm_screen_convert_color_to_rgb(screen, &cell.bg);
    bg.colour = {cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
    return bg;
}

std::optional<background> session::impl::uniformbackground() const
{
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    // Compares each cell with the top left one and stops at the first that differs, in colour,
    // index or being the default.
    const ptyterm::background first = background(0, 0);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            if (background(row, col) != first)
                return std::nullopt;
    return first;
}

int session::impl::onsettermprop(VTermProp prop, VTermValue* val, void* user)
{
    auto* self = static_cast<impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE)
        self->cursorvisible = val->boolean;
    else if (prop == VTERM_PROP_ALTSCREEN)
        self->altscreen = val->boolean;
    return 1;
}

void session::impl::onoutput(const char* s, std::size_t len, void* user)
{
    // Replies to the program's queries; written out after the chunk is fed.
    auto* self = static_cast<impl*>(user);
    // With answers set by the caller, libvterm's own are discarded, so the program does not get
    // two replies to one question.
    if (self->answers.empty())
        self->answerup(std::string_view(s, len));
}

session::session(const options& how) : pimpl(std::make_unique<impl>(how)) {}
// Defined here, where impl is complete, as unique_ptr needs for deleting it. A session moved from
// has no impl and can only be assigned to or destroyed.
session::~session() = default;
session::session(session&&) noexcept = default;
session& session::operator=(session&&) noexcept = default;

pid_t session::pid() const { return pimpl->pid; }

bool session::pump(std::chrono::milliseconds timeout) { return pimpl->pump(timeout); }

void session::send(std::string_view bytes) { pimpl->send(bytes); }

bool session::waitfor(const std::function<bool(const session&)>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    for (;;) {
        // Tested before any pumping, so a condition already true succeeds even with a zero
        // timeout.
        if (done(*this))
            return true;
        // The child and its streams have ended and the link is empty, so the screen can change no
        // more; the wait gives up before its timeout.
        if (pimpl->finished() && !pimpl->inflight())
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return false;
        // Short slices, so an exit without output is still noticed soon.
        pimpl->pump(std::min(left, std::chrono::milliseconds(20)));
    }
}

bool session::waitfortext(std::string_view text, std::chrono::milliseconds timeout)
{
    // Each row is searched by itself, so text wrapped onto a second row is not found.
    return waitfor(
        [text](const session& s) {
            for (int row = 0; row < s.rows(); ++row)
                if (s.rowtext(row).find(text) != std::string::npos)
                    return true;
            return false;
        },
        timeout);
}

// Returns nothing on a timeout, and also when the child was reaped elsewhere and its status is
// unknown.
std::optional<exitstatus> session::waitexit(std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    if (!waitfor([](const session& s) { return s.pimpl->reaped; }, timeout))
        return std::nullopt;
    // What it wrote just before exiting may still be unread or on the link.
    // Once every writer has gone poll reports a hangup at once, so this ends
    // quickly unless a left-over process keeps the terminal open.
    for (;;) {
        // Taken before the pump, so the round that delivers the last delayed bytes is followed by
        // one more; the loop ends at a round that began with an empty link and read nothing, or at
        // the deadline.
        const bool inflight = pimpl->inflight();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        const bool read = pimpl->pump(inflight ? left : std::chrono::milliseconds(0));
        if (!(read || inflight) || clock::now() >= deadline)
            break;
    }
    return pimpl->status;
}

std::optional<exitstatus> session::exitstatus() const { return pimpl->status; }

void session::signal(int sig)
{
    // Once the child is reaped its number may belong to another process.
    if (!pimpl->reaped)
        ::kill(pimpl->pid, sig);
}

void session::resize(int rows, int cols) { pimpl->resize(rows, cols); }

void session::hangup() { pimpl->hangup(); }

int session::rows() const
{
    int rows = 0, cols = 0;
    vterm_get_size(pimpl->vt, &rows, &cols);
    return rows;
}

int session::cols() const
{
    int rows = 0, cols = 0;
    vterm_get_size(pimpl->vt, &rows, &cols);
    return cols;
}

std::string session::rowtext(int row) const
{
    if (row < 0 || row >= rows())
        throw std::out_of_range("ptyterm: row outside the screen");
    VTermRect rect{row, row + 1, 0, cols()};
    // Room for the fullest row: the most code points a cell can hold, at up to four bytes each in
    // UTF-8.
    std::string text(std::size_t(cols()) * VTERM_MAX_CHARS_PER_CELL * 4, '\0');
    std::size_t len = vterm_screen_get_text(pimpl->screen, text.data(), text.size(), rect);
    text.resize(std::min(len, text.size()));
    // Strips trailing blanks. For a row of blanks only the search gives npos, and npos + 1 is 0,
    // so the whole text goes.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string session::screentext() const
{
    std::string text;
    for (int row = 0; row < rows(); ++row) {
        if (row > 0)
            text += '\n';
        text += rowtext(row);
    }
    return text;
}

pos session::cursor() const
{
    VTermPos at;
    vterm_state_get_cursorpos(vterm_obtain_state(pimpl->vt), &at);
    return {at.row, at.col};
}

bool session::cursorvisible() const { return pimpl->cursorvisible; }
bool session::altscreen() const { return pimpl->altscreen; }
bool session::synchronizedupdate() const { return pimpl->syncopen; }
const std::string& session::title() const { return pimpl->title; }
std::size_t session::savedtitles() const { return pimpl->titlestack.size(); }
const std::vector<titlechange>& session::titlechanges() const { return pimpl->titlechanges; }

background session::background(int row, int col) const { return pimpl->background(row, col); }

std::optional<background> session::uniformbackground() const
{
    return pimpl->uniformbackground();
}

std::optional<termios> session::childtermios() const
{
    // Empty without a pty or after hangup().
    if (!pimpl->master.valid())
        return std::nullopt;
    termios modes{};
    // On Linux the master reports the modes of its slave.
    if (::tcgetattr(pimpl->master.get(), &modes) != 0)
        throwerrno("tcgetattr");
    return modes;
}

// Only delivered output is here. The elements may move in memory at the next pump, so references
// to them should not be kept across it.
const std::vector<chunk>& session::chunks() const { return pimpl->chunks; }

// Joins the delivered chunks afresh on each call, so a sequence split between two of them can be
// searched for in one piece.
std::string session::output() const
{
    std::string all;
    for (const chunk& piece : pimpl->chunks)
        all += piece.bytes;
    return all;
}

// Filled only from the pipes, so both captures stay empty for a program on a pty.
const std::string& session::capturedstdout() const { return pimpl->capturedout; }
const std::string& session::capturedstderr() const { return pimpl->capturederr; }

void session::setbackgroundobserver(backgroundobserver observer)
{
    pimpl->setobserver(std::move(observer));
}

}  // namespace ptyterm
