#include "runtime/terminal/session.h"

#include "runtime/common/speaker.h"
#include "runtime/terminal/tty.h"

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
    if (const char* problem = speakerproblem())
        std::fprintf(stderr, "%s\n", problem);
    if (text.error() != 0)
        std::fprintf(stderr, "flarix: cannot write to standard output: %s\n", std::strerror(text.error()));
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

[[noreturn]] void hangup()
{
    std::fprintf(stderr, "flarix: the terminal has gone away\n");
    std::exit(1);
}

}  // namespace

void readkeys(session& s, int timeoutms)
{
    pollfd p{s.fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutms);
    if (n < 0 && errno != EINTR)
        hangup();
    if (n > 0) {
        if ((p.revents & POLLIN) == 0)
            hangup();
        unsigned char buf[256];
        ssize_t got = ::read(s.fd, buf, sizeof buf);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            hangup();
        if (got > 0)
            s.decoder.feed(buf, std::size_t(got), nowms(), s.keys);
    }
    s.decoder.expire(nowms(), s.keys);
}

}  // namespace rt::term
