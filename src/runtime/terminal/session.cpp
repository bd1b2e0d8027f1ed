#include "runtime/terminal/session.h"

#include "runtime/common/ending.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace rt::term {

namespace {

// The Linux console, here or at the other end of a remote login.
bool linuxconsole(int tty)
{
    const char* name = std::getenv("TERM");
    char type;
    return (name && std::strncmp(name, "linux", 5) == 0) || ::ioctl(tty, KDGKBTYPE, &type) == 0;
}

bool dumbterminal()
{
    const char* name = std::getenv("TERM");
    return !name || !*name || std::strcmp(name, "dumb") == 0;
}

// The stream writes to the program's controlling terminal, under whatever
// name.
bool isterminal(int stream)
{
    pid_t sid;
    const int mode = ::fcntl(stream, F_GETFL) & O_ACCMODE;
    return ::isatty(stream) == 1 && ::ioctl(stream, TIOCGSID, &sid) == 0 && sid == ::getsid(0) &&
           (mode == O_WRONLY || mode == O_RDWR);
}

}  // namespace

session::session() : fd(opentty()), dumb(dumbterminal()), titled(!dumb && !linuxconsole(fd))
{
    catchsignals();
    enterraw(fd);
    precisewaits();
    if (!isterminal(1)) {
        shown.emplace(fd);
        // A reader of a pipe may write to this same terminal (head, tee):
        // the text goes out once the flashing starts, or at the end, so
        // that nothing is written over the help screen.
        if (!text.console())
            text.hold(true);
    }
}

session::~session()
{
    text.flush();
    if (shown)
        shown->flush();
    restoretty();
    // Leave the shell's prompt on a line of its own.
    if (screen().console() && screen().midline())
        ttywrite("\r\n");
    if (fastest != 0 && std::getenv("VTE_VERSION"))
        std::fprintf(stderr, "flarix: this terminal shows at most about 33 changes a second; rate %d needs flarix-window\n",
                     fastest);
    speakerclose();
    reportend("flarix", text.error());
}

void session::write(const char* bytes, std::size_t size)
{
    text.write(bytes, size);
    if (shown)
        shown->write(bytes, size);
}

void session::settle()
{
    text.settle();
    if (shown)
        shown->settle();
}

session& current()
{
    static session s;
    return s;
}

long long nowms()
{
    return monotonicns() / 1000000;
}

namespace {

// Reads at one call: enough for a long paste to be read at once, so that a
// Ctrl-C behind it counts at once, and an end for a terminal that never
// stops sending.
constexpr int maxreads = 16;
// Keys waiting beyond this many are dropped, as a full keyboard buffer drops
// them, so that pastes of any length leave memory as it was. A Ctrl-C among
// them still counts.
constexpr std::size_t maxkeys = 65536;

[[noreturn]] void hangup()
{
    std::fprintf(stderr, "flarix: the terminal has gone away\n");
    endwith(1);
}

void take(session& s, const unsigned char* bytes, std::size_t size)
{
    if (s.asking) {
        std::string keys;
        s.answers.feed(bytes, size, keys);
        s.decoder.feed(reinterpret_cast<const unsigned char*>(keys.data()), keys.size(), nowms(), s.keys);
        return;
    }
    if (s.keys.size() < maxkeys) {
        s.decoder.feed(bytes, size, nowms(), s.keys);
        return;
    }
    s.decoder = keydecoder{};
    if (std::find(bytes, bytes + size, 3) != bytes + size && s.keys.back() != 3)
        s.keys.push_back(3);
}

}  // namespace

namespace {

// Reads what poll found on the terminal, n being what it returned.
void readpolled(session& s, pollfd& p, int n)
{
    for (int reads = 0; n > 0 && reads < maxreads; ++reads) {
        if ((p.revents & POLLIN) == 0)
            hangup();
        unsigned char buf[4096];
        ssize_t got = ::read(s.fd, buf, sizeof buf);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            hangup();
        if (got > 0)
            take(s, buf, std::size_t(got));
        if (got < ssize_t(sizeof buf))
            break;
        n = ::poll(&p, 1, 0);
    }
    if (n < 0 && errno != EINTR)
        hangup();
    s.decoder.expire(nowms(), s.keys);
}

}  // namespace

void readkeys(session& s, int timeoutms)
{
    pollfd p{s.fd, POLLIN, 0};
    readpolled(s, p, ::poll(&p, 1, timeoutms));
}

void readkeysuntil(session& s, std::int64_t deadline)
{
    // poll's own timeout may wake a thousandth of it late, a whole
    // millisecond at rate 1; a timer on an absolute time is exact.
    const itimerspec at{{0, 0}, {time_t(deadline / 1000000000), long(deadline % 1000000000)}};
    pollfd p[2] = {{s.fd, POLLIN, 0}, {s.timer.get(), POLLIN, 0}};
    if (::timerfd_settime(s.timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
        readkeys(s, int((deadline - monotonicns() + 999999) / 1000000));
        return;
    }
    int n = ::poll(p, 2, -1);
    if (n > 0 && p[0].revents == 0)
        return;
    readpolled(s, p[0], n);
}

void breakcheck(const session& s)
{
    if (std::find(s.keys.begin(), s.keys.end(), 3) != s.keys.end())
        exit(130);
}

}  // namespace rt::term
