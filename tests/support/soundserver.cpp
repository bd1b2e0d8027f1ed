/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder, records what its null sink
 * plays, and measures how well the tones heard match the lit phases seen. The server is started in
 * stages, each awaited before the next, and clients reach it through the environment it hands out.
 * The recorder has parec write the sink's monitor into a FIFO; a reader thread stores samples and
 * read times while a PulseAudio loop thread stores the sink's latency, both under one lock. From
 * these each burst gets a time on the steady clock, which the fit compares with the lit phases.
 */
#include "soundserver.h"

#include "support/files.h"
#include "support/presented.h"
#include "support/proc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The launch code spells the same number out in setpriv's --reuid and --regid. Change them
// together: the run and home folders are mode 0700, so a server under another id could not enter
// them.
constexpr uid_t nobody = 65534;

bool asroot() { return ::geteuid() == 0; }

// A folder the server's user owns, in one that root made.
std::string ownfolder(const std::string& path)
{
    // A folder that already exists is accepted and, under root, still handed over.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "mkdir " + path);
    if (asroot() && ::chown(path.c_str(), nobody, nobody) != 0)
        throw std::system_error(errno, std::generic_category(), "chown " + path);
    return path;
}

std::vector<std::string> programs(soundkind kind)
{
    if (kind == soundkind::pulseaudio)
        return {"pulseaudio", "pactl", "parec", "ss"};
    return {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "parec", "ss"};
}

}  // namespace

const char* name(soundkind kind)
{
    return kind == soundkind::pulseaudio ? "PulseAudio" : "PipeWire";
}

std::ostream& operator<<(std::ostream& os, soundkind kind)
{
    return os << name(kind);
}

// Returns an empty string when nothing is missing, otherwise a reason fit for a skip message, such
// as "no pactl, ss for a private PulseAudio server". Root needs setpriv as well, since launch then
// puts it in front of every program.
std::string soundserver::missing(soundkind kind)
{
    std::vector<std::string> need = programs(kind);
    if (asroot())
        need.push_back("setpriv");
    std::string gone;
    for (const std::string& p : need)
        if (!onpath(p))
            gone += (gone.empty() ? "" : ", ") + p;
    return gone.empty() ? "" : std::string("no ") + gone + " for a private " + name(kind) + " server";
}

soundserver::soundserver(soundkind kind) : which(kind)
{
    if (asroot() && ::chown(folder.path().c_str(), nobody, nobody) != 0)
        throw std::system_error(errno, std::generic_category(), "chown " + folder.path());
    ::chmod(folder.path().c_str(), 0755);
    runtime = ownfolder(folder / "run");
    home = ownfolder(folder / "home");
    // A client never starts a server of its own in place of this one.
    std::ofstream(folder / "client.conf") << "autospawn = no\n";
    start();
}

soundserver::~soundserver()
{
    // A process stopped by SIGSTOP acts on no signal but SIGKILL until it is continued, so the
    // servers are woken before they are ended.
    resume();
    // Taken down in reverse order of starting, so that a server goes after those that were started
    // on top of it; the session bus goes last.
    while (!servers.empty())
        servers.pop_back();
    bus = child();
}

std::vector<std::string> soundserver::clientenvironment() const
{
    // The bus admits its own user alone: a client run as root finds none.
    return {"PULSE_SERVER=unix:" + runtime + "/pulse/native",
            "PULSE_CLIENTCONFIG=" + folder / "client.conf",
            "PIPEWIRE_RUNTIME_DIR=" + runtime,
            "XDG_RUNTIME_DIR=" + runtime,
            "PIPEWIRE_REMOTE",
            "DBUS_SESSION_BUS_ADDRESS",
#if defined(__SANITIZE_ADDRESS__)
            // PipeWire's plugins stay loaded, so that the leak checker knows
            // what they keep for the process's end by their names.
            "PIPEWIRE_DLCLOSE=false",
#endif
    };
}

std::vector<std::pair<std::string, std::optional<std::string>>> soundserver::clientvariables() const
{
    // Splits at the first '=' only, so a value may hold more of them. An entry without one, such
    // as PIPEWIRE_REMOTE, comes out with no value, which is distinct from an empty one.
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const std::string& v : clientenvironment()) {
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos)
            out.emplace_back(v, std::nullopt);
        else
            out.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    }
    return out;
}

// The process that speaks the PulseAudio protocol is the last one start pushes: pulseaudio itself,
// or pipewire-pulse. Anything pushed after it would break this. Returns -1 when it is not running.
pid_t soundserver::pulsepid()
{
    return servers.empty() || !servers.back().running() ? -1 : servers.back().pid();
}

// The session bus is not among them, as it is held apart from the servers.
std::vector<pid_t> soundserver::pids()
{
    std::vector<pid_t> out;
    for (child& c : servers)
        if (c.running())
            out.push_back(c.pid());
    return out;
}

// Returns once the servers are seen stopped, since SIGSTOP takes effect some time after it is
// sent. The one second is shared by them all, and running out of it is not reported.
void soundserver::stop()
{
    for (child& c : servers)
        c.signal(SIGSTOP);
    const auto deadline = steady::now() + 1s;
    for (child& c : servers)
        while (c.running() && procstate(c.pid()) != 'T' && steady::now() < deadline)
            std::this_thread::sleep_for(1ms);
}

void soundserver::resume()
{
    for (child& c : servers)
        c.signal(SIGCONT);
}

// All are signalled before any is waited for, so none has time to react to another's end. SIGKILL
// also ends a server that stop has frozen. The session bus lives on.
void soundserver::kill()
{
    for (child& c : servers)
        c.signal(SIGKILL);
    for (child& c : servers)
        c.wait(2s);
}

// The new server is a fresh one: start loads the null sink and makes it the default again, and
// numbers its logs anew, so the killed server's logs remain. A recorder attached to the old server
// is not carried over.
void soundserver::restart()
{
    kill();
    servers.clear();
    start();
}

// Gives the output only of a run that ended with status 0 within 5 s; start relies on this to tell
// a server that answers from one that does not.
std::optional<std::string> soundserver::pactl(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    child c(spawn{argv, clientenvironment(), "", -1, "|", "-"});
    const auto status = c.wait(5s);
    if (!status || *status != exitstatus::exited(0))
        return std::nullopt;
    return c.output();
}

// Finds which of the server's sockets the process is connected to, as a path below the runtime
// folder, or "" if none. The process's own line does not name that path, so its peer inode is
// looked up among the server's. With "/x/run/pulse/native 501 * 502" on the server's side and "*
// 502 * 501" on the client's, peer 501 leads to "pulse/native".
std::string soundserver::socketof(pid_t pid)
{
    child ss({{"ss", "-x", "-p", "-n"}, {}, "", -1, "|", "-"});
    if (!ss.wait(5s))
        return "";
    // Netid State Recv-Q Send-Q Local-path Local-inode Peer-path Peer-inode
    // [users:(("name",pid=N,fd=N),...)]
    std::map<std::string, std::string> pathof;  // a server's socket inode, to where it listens
    std::vector<std::string> peers;              // of the process's sockets
    // The closing comma keeps pid 12 from matching pid 123.
    const std::string own = "pid=" + std::to_string(pid) + ",";
    for (const std::string& line : lines(ss.output())) {
        std::istringstream in(line);
        std::vector<std::string> f{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
        if (f.size() < 8)
            continue;
        if (f[4].rfind(runtime + "/", 0) == 0)
            pathof[f[5]] = f[4].substr(runtime.size() + 1);
        if (line.find(own) != std::string::npos)
            peers.push_back(f[7]);
    }
    // Done after the whole listing is read, because the client's line may come before the
    // server's.
    for (const std::string& peer : peers)
        if (auto it = pathof.find(peer); it != pathof.end())
            return it->second;
    return "";
}

std::string soundserver::log() const
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().extension() == ".log")
            all += "== " + entry.path().filename().string() + "\n" + slurp(entry.path().string());
    return all;
}

// Both setpriv and env replace themselves with what they run, so the child's pid is the program's
// own and signals reach it directly. "env -i" drops everything inherited from the test, leaving
// only the variables set here. Under root, the kernel also kills the program when its parent dies.
child soundserver::launch(const std::string& program, const std::vector<std::string>& args,
                          const std::string& logname)
{
    std::vector<std::string> argv;
    if (asroot())
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "KILL"};
    argv.insert(argv.end(), {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home,
                             "XDG_RUNTIME_DIR=" + runtime, "LANG=C.UTF-8"});
    if (which == soundkind::pipewire)
        argv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    // The count of starts is part of the name: the second start of pipewire logs to
    // pipewire-2.log.
    return child(spawn{argv, {}, home, -1, "", folder / (logname + "-" + std::to_string(starts) + ".log")});
}

void soundserver::start()
{
    ++starts;
    // A crash leaves them: the new server must not be taken for up before it is.
    for (const char* stale : {"/pulse/native", "/pulse/pid", "/pipewire-0", "/pipewire-0.lock"})
        ::unlink((runtime + stale).c_str());
    // One deadline for all the stages below, not one for each. It is looked at between tries, and
    // a pactl call may itself take 5 s, so a failing start can last longer.
    const auto deadline = steady::now() + 5s;
    auto fail = [&](const std::string& what) {
        throw std::runtime_error(std::string(name(which)) + ": " + what + "\n" + log());
    };
    if (which == soundkind::pulseaudio) {
        std::ofstream(folder / "default.pa") << "load-module module-native-protocol-unix auth-anonymous=1\n";
        servers.push_back(launch("pulseaudio",
                                 {"-n", "-F", folder / "default.pa", "--daemonize=no", "--exit-idle-time=-1",
                                  "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr"},
                                 "pulseaudio"));
    } else {
        // After a restart the bus is still running and is used again.
        if (!bus.running()) {
            bus = launch("dbus-daemon", {"--session", "--address=unix:path=" + runtime + "/bus", "--nofork"}, "dbus");
            while (::access((runtime + "/bus").c_str(), F_OK) != 0)
                if (steady::now() > deadline || !bus.running())
                    fail("the session bus did not start");
                else
                    std::this_thread::sleep_for(2ms);
        }
        servers.push_back(launch("pipewire", {}, "pipewire"));
        // The programs started next are clients of this socket, so it must exist before they are
        // launched.
        while (::access((runtime + "/pipewire-0").c_str(), F_OK) != 0)
            if (steady::now() > deadline || !servers.back().running())
                fail("pipewire did not start");
            else
                std::this_thread::sleep_for(2ms);
        servers.push_back(launch("wireplumber", {}, "wireplumber"));
        servers.push_back(launch("pipewire-pulse", {}, "pipewire-pulse"));
    }
    // The socket file alone does not prove that the server answers, so pactl must succeed too.
    while (::access((runtime + "/pulse/native").c_str(), F_OK) != 0 || !pactl({"info"}))
        if (steady::now() > deadline || !servers.back().running())
            fail("no PulseAudio protocol");
        else
            std::this_thread::sleep_for(5ms);
    if (!pactl({"load-module", "module-null-sink", "sink_name=null", "rate=48000"}))
        fail("module-null-sink did not load");
    // The default is set again until the server reports it. The newline in the text looked for
    // keeps a sink whose name merely begins with "null" from passing.
    for (;;) {
        pactl({"set-default-sink", "null"});
        const auto info = pactl({"info"});
        if (info && info->find("Default Sink: null\n") != std::string::npos)
            break;
        if (steady::now() > deadline)
            fail("the null sink did not become the default");
        std::this_thread::sleep_for(10ms);
    }
}

soundrecorder::soundrecorder(soundserver& server)
{
    const std::string fifo = folder / "monitor.raw";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo " + fifo);
    // Opened first, so that parec's opening for writing does not wait.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::pipe2(stopfd, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "open " + fifo);
    // One channel of 16-bit samples at 48000 a second: the reader pairs bytes and the timing
    // counts samples on that assumption, so the format here and the code there must agree.
    parec = child(spawn{{"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=2",
                         "--device=null.monitor"},
                        server.clientenvironment(), "", -1, fifo, folder / "parec.log"});
    watch("unix:" + server.runtimedir() + "/pulse/native");
    reader = std::thread([this, fd] { record(fd); });
    // Does not return until there is at least one sample and one latency. The time calculation
    // needs this, as it takes the front of one list and the back of another without checking for
    // empty ones.
    const auto deadline = steady::now() + 5s;
    for (auto nudge = steady::now() + 100ms;; std::this_thread::sleep_for(2ms)) {
        {
            std::lock_guard<std::mutex> held(lock);
            if (!recorded.empty() && !latencies.empty())
                break;
        }
        if (steady::now() > deadline || !parec.running()) {
            // A constructor that throws gets no destructor call, and destroying a thread that was
            // not joined ends the program. The lock is already released here, as the reader may
            // need it before it can be joined.
            finish();
            throw std::runtime_error("parec recorded nothing of null.monitor, or its latency was not read: " +
                                     slurp(folder / "parec.log"));
        }
        // PulseAudio's idle null sink sleeps for up to 2 s before it takes
        // up the recording's latency; suspended and resumed, it starts over.
        if (steady::now() > nudge) {
            server.pactl({"suspend-sink", "null", "1"});
            server.pactl({"suspend-sink", "null", "0"});
            nudge = steady::now() + 100ms;
        }
    }
}

soundrecorder::~soundrecorder()
{
    finish();
}

// Read every 100 ms: a stream that asks for less latency than the
// recording's 2 ms lowers it while it plays.
void soundrecorder::watch(const std::string& server)
{
    loop = pa_threaded_mainloop_new();
    if (!loop)
        throw std::runtime_error("no PulseAudio main loop");
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "flarix-recorder");
    // The first tick is due at once. If connecting fails no tick is set, no latency arrives, and
    // the constructor gives up at its deadline.
    if (context && pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0)
        pa_context_rttime_new(context, pa_rtclock_now(), ontick, this);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_start(loop);
}

// Runs on the loop's thread. Until the context is ready it asks nothing and only sets itself
// again, 100000 µs on. Dropping the reference to the operation does not cancel it.
void soundrecorder::ontick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self)
{
    auto* r = static_cast<soundrecorder*>(self);
    if (pa_context_get_state(r->context) == PA_CONTEXT_READY)
        if (pa_operation* o = pa_context_get_sink_info_by_name(r->context, "null", onsink, r))
            pa_operation_unref(o);
    pa_context_rttime_restart(r->context, e, pa_rtclock_now() + 100000);
}

// Called once with the sink and once more to mark the end of the list, when there is no info. Only
// a change is stored, with the number of samples recorded so far, so that each entry holds from
// that sample to the next entry's.
void soundrecorder::onsink(pa_context*, const pa_sink_info* i, int eol, void* self)
{
    auto* r = static_cast<soundrecorder*>(self);
    if (eol || !i)
        return;
    const std::chrono::microseconds ahead(i->configured_latency);
    std::lock_guard<std::mutex> held(r->lock);
    if (r->latencies.empty() || r->latencies.back().ahead != ahead)
        r->latencies.push_back({r->recorded.size(), ahead});
}

// The loop is stopped first, so no callback can touch the context while it is released. The stop
// pipe is closed only after the reader, which polls it, has been joined. Must run once: a second
// join would throw.
void soundrecorder::finish()
{
    if (loop) {
        pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
    const char c = 0;
    if (::write(stopfd[1], &c, 1) < 0) {
    }
    reader.join();
    ::close(stopfd[0]);
    ::close(stopfd[1]);
}

void soundrecorder::record(int fd)
{
    // A read may end in the middle of a sample, so its low byte is kept for the next one. Bytes
    // 0x34 then 0x12 make 0x1234, even when they come in different reads.
    char carry = 0;
    bool odd = false;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopfd[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        // Looked at before the data, so a stop wins over a FIFO that keeps filling; what is still
        // in it is dropped.
        if (p[1].revents)
            break;
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Taken before the lock, so that waiting for it does not make the samples look late.
        const auto now = steady::now();
        if (n == 0 && (p[0].revents & POLLHUP))
            break;
        if (n <= 0)
            continue;
        std::lock_guard<std::mutex> held(lock);
        for (ssize_t i = 0; i < n; ++i) {
            if (odd)
                recorded.push_back(std::int16_t(std::uint16_t(std::uint8_t(carry)) |
                                                std::uint16_t(std::uint16_t(std::uint8_t(buf[i])) << 8)));
            else
                carry = buf[i];
            odd = !odd;
        }
        reads.push_back({now, recorded.size()});
    }
    ::close(fd);
}

std::vector<std::int16_t> soundrecorder::samples() const
{
    std::lock_guard<std::mutex> held(lock);
    return recorded;
}

// The mutex is not recursive, so code that already holds it must call timeoflocked instead.
steady::time_point soundrecorder::timeof(std::size_t sample) const
{
    std::lock_guard<std::mutex> held(lock);
    return timeoflocked(sample);
}

// Each read delivers its samples some time after the monitor showed the last
// of them; the sink's clock is steady, so the read that came soonest after
// its samples, within half a second, places them best. Only the reads from
// the one that delivered the sample on count: where the recording lost
// samples (PipeWire 1.4's monitor loses some 10 ms as another stream becomes
// active), a read from before the loss would place those after it early.
// The sink plays them its latency of the time later.
steady::time_point soundrecorder::timeoflocked(std::size_t sample) const
{
    const auto persample = std::chrono::duration<double>(1.0 / samplerate);
    // The time sample 0 would have by this read's account. At 48000 samples a second, a read at
    // 1.010 s ending at sample 48000 gives 0.010 s, and one at 1.262 s ending at 60000 gives 0.012
    // s. The smaller wins, so sample 48000 is placed at 1.010 s plus the latency.
    auto offset = [&](const read& r) {
        return r.time - std::chrono::duration_cast<steady::duration>(persample * double(r.end));
    };
    const std::size_t window = std::size_t(samplerate / 2);
    auto from = std::lower_bound(reads.begin(), reads.end(), sample,
                                 [](const read& r, std::size_t s) { return r.end < s; });
    std::optional<steady::time_point> best;
    for (auto r = from; r != reads.end() && r->end <= sample + window; ++r)
        if (!best || offset(*r) < *best)
            best = offset(*r);
    // No read ends within the window: a sample past the last read takes the last one, any other
    // the first read that covers it.
    if (!best)
        best = offset(from == reads.end() ? reads.back() : *from);
    // Finds the latency in force at the sample. With 2 ms from sample 100 and 1 ms from 5000,
    // sample 4999 gets 2 ms and 5000 gets 1 ms; sample 50, before the first entry, gets 2 ms as
    // well.
    auto in = std::upper_bound(latencies.begin(), latencies.end(), sample,
                               [](std::size_t s, const latency& l) { return s < l.from; });
    const auto ahead = in == latencies.begin() ? latencies.front().ahead : std::prev(in)->ahead;
    return *best + ahead + std::chrono::duration_cast<steady::duration>(persample * double(sample));
}

std::vector<heardburst> soundrecorder::bursts() const
{
    std::lock_guard<std::mutex> held(lock);
    std::vector<heardburst> out;
    // The qualified name is needed, as the member of the same name hides the free function.
    for (const burst& b : support::bursts(recorded))
        out.push_back({timeoflocked(b.begin), timeoflocked(b.end), b.hz, b.begin, b.end});
    return out;
}

// For an even count this is the upper of the two middle values: -3, 1, 2, -8 gives 3. An empty
// list gives 0.
double medianabs(std::vector<double> v)
{
    for (double& x : v)
        x = std::abs(x);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<litphase> litphases(const std::vector<presentedphase>& phases)
{
    std::vector<litphase> lit;
    for (const presentedphase& p : phases)
        if (p.lit)
            lit.push_back({p.start, p.end});
    return lit;
}

// Gives each burst to at most one lit phase, then measures each phase from its first burst's begin
// to its last burst's end, so heard must be in order of time. Differences are in milliseconds,
// positive where the sound is late.
tonefit fit(const std::vector<litphase>& lit, const std::vector<heardburst>& heard)
{
    tonefit f;
    // A phase lit from 0 to 100 ms claims bursts that begin from -50 up to 150 ms. If the next is
    // lit from 160 to 260 ms, a burst at 120 ms is claimed by both and goes to the second, 40 ms
    // away rather than 120.
    const auto claims = [](const litphase& p, const heardburst& b) {
        const auto half = (p.end - p.begin) / 2;
        return b.begin >= p.begin - half && b.begin < p.end + half;
    };
    // Where the dark phase is shorter than the lit one, the next lit phase
    // claims a burst too.
    std::vector<std::vector<const heardburst*>> own(lit.size());
    for (const heardburst& b : heard) {
        const auto from = [&](std::size_t i) { return std::chrono::abs(b.begin - lit[i].begin); };
        std::size_t best = lit.size();
        for (std::size_t i = 0; i < lit.size(); ++i)
            if (claims(lit[i], b) && (best == lit.size() || from(i) < from(best)))
                best = i;
        if (best < lit.size())
            own[best].push_back(&b);
        else if (!lit.empty() && b.begin >= lit.front().begin && b.begin < lit.back().end)
            ++f.stray;
    }
    const auto ms = [](steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (std::size_t i = 0; i < lit.size(); ++i) {
        // A silent phase adds no differences, so start and end can be shorter than lit and their
        // indexes need not match its own.
        if (own[i].empty()) {
            ++f.silent;
            continue;
        }
        f.split += own[i].size() > 1;
        f.start.push_back(ms(own[i].front()->begin - lit[i].begin));
        f.end.push_back(ms(own[i].back()->end - lit[i].end));
        if (own[i].front()->hz != 0)
            f.hz.push_back(own[i].front()->hz);
    }
    return f;
}

}  // namespace support
