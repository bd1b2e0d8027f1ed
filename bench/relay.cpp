// flarix-relay: runs a program under a pseudo-terminal of its own inside the
// terminal it was started in, passes bytes both ways unchanged, and logs when
// the program's output sets a background colour, so that the benchmark knows
// when each frame was written without tracing the program.
//
//   flarix-relay LOG [--cwd DIR] [--set NAME=VALUE]... [--unset NAME]...
//                [--mark TEXT] -- PROGRAM [ARG]...
//   flarix-relay --args FILE      the same arguments, one a line: some
//                                 terminals split their command again at spaces
//
// LOG gets one line per event, times in nanoseconds of CLOCK_MONOTONIC:
//   start NS PID ROWS COLS TERM COLORTERM   the environment as the relay found it
//   bg READ SENT COLOUR   an SGR that sets the background: rgb:RRGGBB, ansi:N,
//                         idx:N or default
//   palette READ SENT N RRGGBB      the Linux console's ESC ] P
//   osc11 READ SENT RRGGBB          the terminal's default background
//   mark READ             TEXT has been written
//   size NS ROWS COLS     the terminal's size changed
//   end NS STATUS USER_NS SYSTEM_NS BYTES READS   the relay's own processor time
// READ is when the relay read the bytes from the program's pty, SENT when it
// had passed them on to its own terminal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

long long now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int logfd = -1;

void logline(const std::string& line)
{
    const std::string l = line + "\n";
    if (::write(logfd, l.data(), l.size()) < 0)
        std::perror("flarix-relay: log");
}

std::string hex2(unsigned v)
{
    char s[3];
    std::snprintf(s, sizeof s, "%02x", v & 0xff);
    return s;
}

// The escape sequences that choose a background, followed across reads.
class scanner {
public:
    explicit scanner(std::string mark) : wanted(std::move(mark)) {}

    // Appends the events found to out in the order of the bytes, without clearing it. The state
    // outlives the call, so a sequence cut by the end of one read is finished by the next.
    void feed(const char* bytes, std::size_t size, std::vector<std::string>& out)
    {
        for (std::size_t i = 0; i < size; ++i)
            step(static_cast<unsigned char>(bytes[i]), out);
    }

    // Reports the mark once: reading the flag clears it, so several matches within one feed count
    // as one.
    bool marked()
    {
        const bool m = seen;
        seen = false;
        return m;
    }

private:
    enum class state { ground, escape, csi, osc, oscescape, palette };

    void step(unsigned char c, std::vector<std::string>& out)
    {
        switch (current) {
        case state::ground:
            if (c == 0x1b) {
                current = state::escape;
            } else if (c >= 0x20 && !wanted.empty()) {
                // Holds the last characters of plain text, as many as the mark has. Control bytes
                // and the sequences followed here are left out, so a mark with a colour change in
                // its middle still matches; a mark that itself holds a control byte never does.
                recent += char(c);
                if (recent.size() > wanted.size())
                    recent.erase(0, recent.size() - wanted.size());
                if (recent == wanted)
                    seen = true;
            }
            break;
        case state::escape:
            seq.clear();
            current = c == '[' ? state::csi : c == ']' ? state::osc : state::ground;
            break;
        case state::csi:
            // A byte from 0x40 to 0x7e ends a CSI sequence. Beyond 256 bytes the parameters are
            // dropped, but the sequence is still followed to its end, so its tail isn't taken for
            // text.
            if (c >= 0x40 && c <= 0x7e) {
                if (c == 'm')
                    sgr(out);
                current = state::ground;
            } else if (seq.size() < 256) {
                seq += char(c);
            }
            break;
        case state::osc:
            if (seq.empty() && c == 'P') {
                current = state::palette;
            } else if (c == 0x07) {
                osc(out);
                current = state::ground;
            } else if (c == 0x1b) {
                current = state::oscescape;
            } else if (seq.size() < 256) {
                seq += char(c);
            }
            break;
        case state::oscescape:
            // The ESC ends the string whatever follows it: a backslash completes the usual
            // terminator and leads to ground, while [ or ] opens a new sequence at once. seq is
            // cleared only after osc has read it.
            osc(out);
            current = c == '[' ? state::csi : c == ']' ? state::osc : state::ground;
            seq.clear();
            break;
        case state::palette:
            // ESC ] P n rrggbb has no terminator: seven characters.
            seq += char(c);
            if (seq.size() == 7) {
                // The first character is a hex digit, logged in decimal: A00ff00 gives palette 10
                // 00ff00.
                out.push_back("palette " + std::to_string(std::strtol(seq.substr(0, 1).c_str(), nullptr, 16)) + " " +
                              seq.substr(1));
                current = state::ground;
            }
            break;
        }
    }

    void sgr(std::vector<std::string>& out)
    {
        if (!seq.empty() && (seq[0] < '0' || seq[0] > ';'))
            return;  // a private sequence such as ESC [ > 4 m
        std::vector<long> p;
        std::size_t from = 0;
        // The test is <= so that an empty list or a last empty parameter still counts as one;
        // strtol reads it as 0, which makes ESC [ m a reset.
        while (from <= seq.size()) {
            std::size_t to = seq.find_first_of(";:", from);
            if (to == std::string::npos)
                to = seq.size();
            p.push_back(std::strtol(seq.substr(from, to - from).c_str(), nullptr, 10));
            from = to + 1;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            const long v = p[i];
            if (v == 0 || v == 49) {
                out.push_back("bg default");
            } else if (v >= 40 && v <= 47) {
                out.push_back("bg ansi:" + std::to_string(v - 40));
            } else if (v >= 100 && v <= 107) {
                out.push_back("bg ansi:" + std::to_string(v - 100 + 8));
            } else if ((v == 38 || v == 48 || v == 58) && i + 1 < p.size()) {
                // 38 and 58 set the foreground and underline colours and log nothing, but their
                // arguments must be stepped over: in 38;5;44 the 44 is a colour index and not a
                // blue background.
                if (p[i + 1] == 2 && i + 4 < p.size()) {
                    if (v == 48)
                        out.push_back("bg rgb:" + hex2(unsigned(p[i + 2])) + hex2(unsigned(p[i + 3])) +
                                       hex2(unsigned(p[i + 4])));
                    i += 4;
                } else if (p[i + 1] == 5 && i + 2 < p.size()) {
                    if (v == 48)
                        out.push_back("bg idx:" + std::to_string(p[i + 2]));
                    i += 2;
                }
            }
        }
    }

    // OSC 11 ; rgb:R/G/B or #RRGGBB; a query (?) sets nothing.
    void osc(std::vector<std::string>& out)
    {
        if (seq.rfind("11;", 0) != 0)
            return;
        const std::string v = seq.substr(3);
        unsigned rgb[3];
        if (v.rfind("rgb:", 0) == 0) {
            std::size_t from = 4;
            for (unsigned& c : rgb) {
                std::size_t to = v.find('/', from);
                const std::string part = v.substr(from, to == std::string::npos ? std::string::npos : to - from);
                if (part.empty() || part.size() > 4)
                    return;
                // The top eight bits of a component of one to four digits.
                const unsigned long x = std::strtoul(part.c_str(), nullptr, 16);
                // One digit is repeated, f giving 15 * 17 = 255; longer ones keep their first two
                // digits, ffff giving 65535 >> 8 = 255.
                c = unsigned(part.size() == 1 ? x * 17 : x >> (4 * (part.size() - 2)));
                from = to == std::string::npos ? v.size() + 1 : to + 1;
            }
        } else if (v.size() == 7 && v[0] == '#') {
            for (int k = 0; k < 3; ++k)
                rgb[k] = unsigned(std::strtoul(v.substr(1 + 2 * std::size_t(k), 2).c_str(), nullptr, 16));
        } else {
            return;
        }
        out.push_back("osc11 " + hex2(rgb[0]) + hex2(rgb[1]) + hex2(rgb[2]));
    }

    std::string wanted;
    std::string recent;
    bool seen = false;
    state current = state::ground;
    std::string seq;
};

// Goes on after a short write until everything has gone, and waits in poll when a non-blocking
// descriptor is full. False means an error, possibly with part of the bytes already written.
bool writeall(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

// Carries signal numbers from the handler to the poll loop in main, since few calls are allowed
// inside a handler.
int sigpipe[2] = {-1, -1};

// Uses only write, which is async-signal-safe, and puts errno back for the code it interrupted.
// The pipe is non-blocking, so a full one drops the byte and doesn't hang the handler.
void onsignal(int sig)
{
    const char c = char(sig);
    const int saved = errno;
    if (::write(sigpipe[1], &c, 1) < 0) {
    }
    errno = saved;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: flarix-relay LOG [--cwd DIR] [--set NAME=VALUE]... [--unset NAME]... "
                         "[--mark TEXT] -- PROGRAM [ARG]...\n");
    std::exit(2);
}

// An unset or empty variable becomes a dash, which keeps the later fields of the start line in
// their places.
std::string envof(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : "-";
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> fromfile;
    std::vector<char*> args;
    if (argc == 3 && std::strcmp(argv[1], "--args") == 0) {
        FILE* f = std::fopen(argv[2], "r");
        if (!f) {
            std::perror(argv[2]);
            return 1;
        }
        char* line = nullptr;
        std::size_t size = 0;
        for (ssize_t n; (n = getline(&line, &size, f)) > 0;)
            fromfile.emplace_back(line, std::size_t(line[n - 1] == '\n' ? n - 1 : n));
        std::free(line);
        std::fclose(f);
        args.push_back(argv[0]);
        // Pointers are taken only once fromfile is complete: growing the vector moves its strings,
        // and with them the characters of short ones. fromfile must also outlive argv, which
        // execvp uses later.
        for (std::string& a : fromfile)
            args.push_back(a.data());
        args.push_back(nullptr);
        argc = int(args.size()) - 1;
        argv = args.data();
    }
    if (argc < 4)
        usage();
    const char* logpath = argv[1];
    std::string cwd, mark;
    std::vector<std::string> sets, unsets;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc)
            usage();
        if (std::strcmp(argv[i], "--cwd") == 0)
            cwd = argv[++i];
        else if (std::strcmp(argv[i], "--set") == 0)
            sets.emplace_back(argv[++i]);
        else if (std::strcmp(argv[i], "--unset") == 0)
            unsets.emplace_back(argv[++i]);
        else if (std::strcmp(argv[i], "--mark") == 0)
            mark = argv[++i];
        else
            usage();
    }
    if (i + 1 >= argc)
        usage();
    char** program = argv + i + 1;

    // Close-on-exec keeps the log, like the pty master and the signal pipe below, out of the
    // program's hands.
    logfd = ::open(logpath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logfd < 0) {
        std::perror(logpath);
        return 1;
    }
    winsize ws{};
    if (::ioctl(0, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) {
        ws.ws_row = 24;
        ws.ws_col = 80;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("flarix-relay: pty");
        return 1;
    }
    const std::string slavename = ::ptsname(master);
    ::ioctl(master, TIOCSWINSZ, &ws);
    const std::string term = envof("TERM"), colorterm = envof("COLORTERM");

    // The pipe exists before the handlers that write to it, and the handlers before the fork, so
    // that even a child that ends at once is noticed.
    if (::pipe2(sigpipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("flarix-relay: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGWINCH, SIGCHLD, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("flarix-relay: fork");
        return 1;
    }
    if (pid == 0) {
        for (int sig : {SIGWINCH, SIGCHLD, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        // A new session has no controlling terminal, and its leader can then take the pty as one
        // with TIOCSCTTY.
        setsid();
        const int slave = ::open(slavename.c_str(), O_RDWR);
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(127);
        for (int fd = 0; fd < 3; ++fd)
            dup2(slave, fd);
        if (slave > 2)
            ::close(slave);
        for (const std::string& s : sets) {
            const std::size_t eq = s.find('=');
            setenv(s.substr(0, eq).c_str(), eq == std::string::npos ? "" : s.c_str() + eq + 1, 1);
        }
        for (const std::string& u : unsets)
            unsetenv(u.c_str());
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // Searches the PATH of the changed environment, after the change of directory. It returns
        // only on failure, and the message then goes through the pty like the program's own
        // output.
        execvp(program[0], program);
        std::fprintf(stderr, "flarix-relay: %s: %s\n", program[0], std::strerror(errno));
        _exit(127);
    }

    logline("start " + std::to_string(now()) + " " + std::to_string(pid) + " " + std::to_string(ws.ws_row) + " " +
            std::to_string(ws.ws_col) + " " + term + " " + colorterm);

    termios saved{};
    const bool tty = ::tcgetattr(0, &saved) == 0;
    // Raw mode passes each key at once and turns Ctrl-C into a plain byte, leaving echo and
    // signals to the program's own pty. The old settings are kept for the end.
    if (tty) {
        termios raw = saved;
        cfmakeraw(&raw);
        ::tcsetattr(0, TCSANOW, &raw);
    }

    scanner scan(mark);
    std::vector<std::string> events;
    long long bytes = 0, reads = 0;
    int status = -1;
    bool open = true, input = true;
    // Waits for both the end of the output and the exit status, in whichever order they come: a
    // program may exit with output still unread in the pty, or leave a child that holds it open.
    while (open || status < 0) {
        // poll ignores a negative descriptor, so a side that has closed drops out without waking
        // the loop over and over.
        pollfd p[3] = {{open ? master : -1, POLLIN, 0}, {sigpipe[0], POLLIN, 0}, {open && input ? 0 : -1, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            const long long read = now();
            if (n <= 0 && errno != EINTR && errno != EAGAIN) {
                // EIO: the program and everything it started have closed the pty.
                open = false;
            } else if (n > 0) {
                ++reads;
                bytes += n;
                events.clear();
                scan.feed(buf, std::size_t(n), events);
                const bool marked = scan.marked();
                // The bytes are passed on before their events are logged, so the log adds no delay
                // to them and the second time falls after the write.
                if (!writeall(1, buf, std::size_t(n)))
                    open = false;
                const std::string times = " " + std::to_string(read) + " " + std::to_string(now()) + " ";
                for (const std::string& e : events) {
                    // The times go in after the event's first word: bg ansi:4 becomes bg READ SENT
                    // ansi:4.
                    const std::size_t space = e.find(' ');
                    logline(e.substr(0, space) + times + e.substr(space + 1));
                }
                if (marked)
                    logline("mark " + std::to_string(read));
            }
        }
        if (p[1].revents & POLLIN) {
            char sig;
            // Empties the non-blocking pipe, since several signals may have come before one
            // wake-up.
            while (::read(sigpipe[0], &sig, 1) == 1) {
                // Setting the size on the master makes the kernel send SIGWINCH to the pty's
                // foreground process group, so the program learns of it too.
                if (sig == SIGWINCH && ::ioctl(0, TIOCGWINSZ, &ws) == 0) {
                    ::ioctl(master, TIOCSWINSZ, &ws);
                    logline("size " + std::to_string(now()) + " " + std::to_string(ws.ws_row) + " " +
                            std::to_string(ws.ws_col));
                } else if (sig == SIGTERM || sig == SIGHUP) {
                    ::kill(pid, SIGHUP);
                }
            }
            int waitstatus = 0;
            // Tried after any signal, but only until the child is reaped. A death by signal gives
            // 128 plus its number, as in shells: SIGHUP, 1, gives 129.
            if (status < 0 && ::waitpid(pid, &waitstatus, WNOHANG) == pid)
                status = WIFEXITED(waitstatus) ? WEXITSTATUS(waitstatus) : 128 + WTERMSIG(waitstatus);
        }
        // Keys go to the program unchanged. Once reading ends or fails, input leaves the poll,
        // which would otherwise return at once every time.
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n > 0) {
                writeall(master, buf, std::size_t(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The terminal has gone: the program gets the hang-up it would have had.
                input = false;
                ::kill(pid, SIGHUP);
            }
        }
    }
    if (tty)
        ::tcsetattr(0, TCSANOW, &saved);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto ns = [](const timeval& t) { return (long long)t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; };
    logline("end " + std::to_string(now()) + " " + std::to_string(status) + " " + std::to_string(ns(ru.ru_utime)) +
            " " + std::to_string(ns(ru.ru_stime)) + " " + std::to_string(bytes) + " " + std::to_string(reads));
    // Passes on the program's status; it is still negative only when poll failed, and then the
    // result is 1.
    return status < 0 ? 1 : status;
}
