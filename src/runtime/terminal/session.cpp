#include "runtime/terminal/session.h"

#include "runtime/common/ending.h"
#include "runtime/common/speaker.h"
#include "runtime/terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace rt::term {

session::session() : fd(opentty())
{
    catchsignals();
    enterraw(fd);
}

session::~session()
{
    text.flush();
    restoretty();
    // Leave the shell's prompt on a line of its own.
    if (text.console() && text.midline())
        ttywrite("\r\n");
    speakerclose();
    reportend("flarix", text.error());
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
    if (s.keys.size() < maxkeys) {
        s.decoder.feed(bytes, size, nowms(), s.keys);
        return;
    }
    s.decoder = keydecoder{};
    if (std::find(bytes, bytes + size, 3) != bytes + size && s.keys.back() != 3)
        s.keys.push_back(3);
}

}  // namespace

void readkeys(session& s, int timeoutms)
{
    pollfd p{s.fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutms);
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

}  // namespace rt::term
