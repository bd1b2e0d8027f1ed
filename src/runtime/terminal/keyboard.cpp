#include "runtime/terminal/keyboard.h"

#include "runtime/common/clock.h"
#include "runtime/common/edition.h"
#include "runtime/common/ending.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace rt {

namespace term {

namespace {

// Reads at one call: enough for a long paste to be read at once, so that a
// Ctrl-C behind it counts at once, and an end for a terminal that never
// stops sending.
constexpr int maxreads = 16;
// Keys waiting beyond this many are dropped, as a full keyboard buffer drops
// them, so that pastes of any length leave memory as it was. A Ctrl-C among
// them still counts.
constexpr std::size_t maxkeys = 65536;
// Long enough for a terminal at the other end of a slow connection; one
// that never answers only delays the first flash by this much.
constexpr std::int64_t answerwait = 1'000'000'000;

long long nowms()
{
    return monotonicns() / 1000000;
}

[[noreturn]] void hangup()
{
    std::fprintf(stderr, "flarix: the terminal has gone away\n");
    endwith(1);
}

}  // namespace

void keyboard::take(const unsigned char* bytes, std::size_t size)
{
    if (asking) {
        std::string typed;
        answers.feed(bytes, size, typed);
        decoder.feed(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), nowms(), keys);
        return;
    }
    if (keys.size() < maxkeys) {
        decoder.feed(bytes, size, nowms(), keys);
        return;
    }
    decoder = keydecoder{};
    if (std::find(bytes, bytes + size, 3) != bytes + size && keys.back() != 3)
        keys.push_back(3);
}

void keyboard::readpolled(pollfd& p, int n)
{
    for (int reads = 0; n > 0 && reads < maxreads; ++reads) {
        if ((p.revents & POLLIN) == 0)
            hangup();
        unsigned char buf[4096];
        ssize_t got = ::read(p.fd, buf, sizeof buf);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            hangup();
        if (got > 0)
            take(buf, std::size_t(got));
        if (got < ssize_t(sizeof buf))
            break;
        n = ::poll(&p, 1, 0);
    }
    if (n < 0 && errno != EINTR)
        hangup();
    decoder.expire(nowms(), keys);
}

void keyboard::read(int timeoutms)
{
    pollfd p{ttyfd(), POLLIN, 0};
    readpolled(p, ::poll(&p, 1, timeoutms));
}

void keyboard::readuntil(std::int64_t deadline)
{
    // poll's own timeout may wake a thousandth of it late, a whole
    // millisecond at rate 1; a timer on an absolute time is exact.
    const itimerspec at{{0, 0}, {time_t(deadline / 1000000000), long(deadline % 1000000000)}};
    pollfd p[2] = {{ttyfd(), POLLIN, 0}, {timer.get(), POLLIN, 0}};
    if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
        read(int((deadline - monotonicns() + 999999) / 1000000));
        return;
    }
    int n = ::poll(p, 2, -1);
    if (n > 0 && p[0].revents == 0)
        return;
    readpolled(p[0], n);
}

int keyboard::pendingms() const
{
    return decoder.pendingms(nowms());
}

const replies& keyboard::ask(std::string_view questions)
{
    answers = replies();
    asking = true;
    ttywrite(questions);
    const std::int64_t until = monotonicns() + answerwait;
    while (!answers.done() && monotonicns() < until)
        readuntil(until);
    asking = false;
    std::string typed;
    answers.finish(typed);
    decoder.feed(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), nowms(), keys);
    return answers;
}

}  // namespace term

std::deque<unsigned char>& waitingkeys()
{
    return term::current().keys().waiting();
}

void pumpkeys(int timeoutms)
{
    term::keyboard& k = term::current().keys();
    k.read(timeoutms < 0 ? k.pendingms() : timeoutms);
}

}  // namespace rt
