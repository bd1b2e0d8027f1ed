#include "runtime/terminal/keyboard.h"

#include "runtime/common/clock.h"
#include "runtime/common/edition.h"
#include "runtime/common/ending.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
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
// them, so that pastes of any length leave memory as it was.
constexpr std::size_t maxkeys = 65536;
// Long enough for a terminal at the other end of a slow connection (a
// second each way); a terminal that never answers only makes the help
// screen wait this long for its first key.
constexpr std::int64_t proofwait = 3'000'000'000;
// An answer asked for may come split over a slow link: the start of one is
// held this long for the rest. Once everything asked has been answered, a
// lone Esc is held no longer than the key decoder holds it.
constexpr long long expectms = 1000;

long long nowms()
{
    return monotonicns() / 1000000;
}

[[noreturn]] void hangup()
{
    std::fprintf(stderr, "flarix: the terminal has gone away\n");
    endwith(1);
}

// The keys that leave the help screen: Q, Esc and Ctrl-D.
bool leaves(unsigned char key)
{
    return key == 'q' || key == 'Q' || key == 27 || key == 4;
}

unsigned char controlkey(const termios& t, int which)
{
    if ((t.c_lflag & ISIG) == 0)
        return 0;
    const cc_t c = t.c_cc[which];
    return c == _POSIX_VDISABLE ? 0 : static_cast<unsigned char>(c);
}

pid_t parentof(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    int parent = 0;
    if (close != std::string::npos)
        std::sscanf(line.c_str() + close + 1, " %*c %d", &parent);
    return parent;
}

// A suspend key stops a job only where a shell can continue it: the
// terminal's own is passed over in a process group with no parent outside
// it in the same session, and where SIGTSTP is ignored.
bool canstop()
{
    struct sigaction sa;
    if (sigaction(SIGTSTP, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN)
        return false;
    const pid_t group = ::getpgrp();
    pid_t p = ::getppid();
    for (int hops = 0; p > 1 && ::getpgid(p) == group && hops < 64; ++hops)
        p = parentof(p);
    return p > 1 && ::getpgid(p) != group && ::getsid(p) == ::getsid(0);
}

}  // namespace

keyboard::keyboard()
{
    const termios& t = savedmodes();
    intr = controlkey(t, VINTR);
    quit = controlkey(t, VQUIT);
    susp = controlkey(t, VSUSP);
}

void keyboard::act(unsigned char key)
{
    if (key == 3 || key == intr)
        endwith(130);
    if (key == quit) {
        raise(SIGQUIT);
        return;
    }
    if (canstop())
        ::kill(0, SIGTSTP);
}

void keyboard::take(const unsigned char* bytes, std::size_t size)
{
    const unsigned char* end = bytes + size;
    for (;;) {
        const unsigned char* k = std::find_if(bytes, end, [this](unsigned char b) {
            return b == 3 || (b != 0 && (b == intr || b == quit || b == susp));
        });
        pass(bytes, std::size_t(k - bytes));
        if (k == end)
            return;
        act(*k);
        bytes = k + 1;
    }
}

void keyboard::pass(const unsigned char* bytes, std::size_t size)
{
    if (size == 0)
        return;
    typed.clear();
    answers.feed(bytes, size, typed);
    const long long now = nowms();
    if (answers.holding())
        heldms = now;
    decode(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), now);
}

void keyboard::decode(const unsigned char* bytes, std::size_t size, long long atms)
{
    if (keys.size() >= maxkeys) {
        decoder = keydecoder{};
        return;
    }
    // A paste while the help screen waits is dropped as it comes, without
    // queueing what would be dropped: where no sequence is pending or
    // starts, each byte is its own key.
    if (gated() && decoder.pendingms(atms) < 0 && std::find(bytes, bytes + size, 0x1B) == bytes + size) {
        for (std::size_t i = 0; i < size; ++i)
            if (leaves(bytes[i]))
                keys.push_back(bytes[i]);
        return;
    }
    const std::size_t before = keys.size();
    decoder.feed(bytes, size, atms, keys);
    decoder.expire(nowms(), keys);
    if (gated())
        dropfrom(before);
}

bool keyboard::gated() const
{
    return closed || (proof != 0 && !answered(proof) && monotonicns() < proofuntil);
}

void keyboard::dropfrom(std::size_t at)
{
    std::size_t kept = at;
    for (std::size_t i = at; i < keys.size(); ++i) {
        // A key without a character: its scan code goes with it.
        if (keys[i] == 0)
            ++i;
        else if (leaves(keys[i]))
            keys[kept++] = keys[i];
    }
    keys.resize(std::min(kept, keys.size()));
}

void keyboard::release(long long now)
{
    if (!answers.holding())
        return;
    const long long hold = answered() ? keydecoder::timeoutms : expectms;
    if (now - heldms < hold)
        return;
    typed.clear();
    answers.finish(typed);
    // As though typed when the last of it came, so that the decoder gives
    // out a lone Esc at once.
    decode(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), heldms);
}

void keyboard::readpolled(pollfd& p)
{
    for (int reads = 0; reads < maxreads; ++reads) {
        if ((p.revents & POLLIN) == 0)
            hangup();
        unsigned char buf[4096];
        const ssize_t got = ::read(p.fd, buf, sizeof buf);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            hangup();
        if (got > 0)
            take(buf, std::size_t(got));
        if (got < ssize_t(sizeof buf))
            break;
        if (::poll(&p, 1, 0) <= 0)
            break;
    }
}

void keyboard::wait(std::int64_t deadline, int timeoutms)
{
    pollfd p[3] = {{ttyfd(), short(POLLIN | (writing() ? POLLOUT : 0)), 0},
                   {wakefd(), POLLIN, 0},
                   {-1, POLLIN, 0}};
    if (deadline >= 0) {
        // poll's own timeout may wake a thousandth of it late, a whole
        // millisecond at rate 1; a timer on an absolute time is exact.
        const itimerspec at{{0, 0}, {time_t(deadline / 1000000000), long(deadline % 1000000000)}};
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
            p[2].fd = timer.get();
            timeoutms = -1;
        } else {
            timeoutms = int(std::max<std::int64_t>(0, (deadline - monotonicns() + 999999) / 1000000));
        }
    }
    const int held = pendingms();
    if (held >= 0 && (timeoutms < 0 || held < timeoutms))
        timeoutms = held;
    const int n = ::poll(p, 3, timeoutms);
    if (n < 0 && errno != EINTR)
        hangup();
    if (n > 0 && (p[0].revents & POLLOUT))
        writesome();
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        p[0].events = POLLIN;
        readpolled(p[0]);
    }
    if (n > 0 && p[1].revents) {
        const woken w = takewake();
        woke.resized = woke.resized || w.resized;
        woke.continued = woke.continued || w.continued;
    }
    const long long now = nowms();
    release(now);
    const std::size_t before = keys.size();
    decoder.expire(now, keys);
    if (gated())
        dropfrom(before);
}

void keyboard::read(int timeoutms)
{
    wait(-1, timeoutms);
}

void keyboard::readuntil(std::int64_t deadline)
{
    wait(deadline, -1);
}

int keyboard::pendingms() const
{
    const long long now = nowms();
    int ms = decoder.pendingms(now);
    if (answers.holding()) {
        const long long hold = answered() ? keydecoder::timeoutms : expectms;
        const int left = int(std::max<long long>(0, heldms + hold - now));
        ms = ms < 0 ? left : std::min(ms, left);
    }
    const std::int64_t gate = proofuntil - monotonicns();
    if (proof != 0 && !answered(proof) && !closed && gate > 0) {
        // The gate opens by itself: a wait for keys must not outlast it.
        const int left = int(gate / 1000000 + 1);
        ms = ms < 0 ? left : std::min(ms, left);
    }
    return ms;
}

woken keyboard::takewoken()
{
    woken w = woke;
    woke = woken{};
    return w;
}

void keyboard::ask(std::string_view questions)
{
    ttywrite(std::string(questions) + "\x1b[c");
    ++asked;
    lastasked = monotonicns();
}

void keyboard::awaitanswers(std::int64_t deadline)
{
    while (!answered() && monotonicns() < deadline)
        readuntil(deadline);
}

void keyboard::prove(std::string_view questions)
{
    ask(questions);
    proof = asked;
    proofuntil = lastasked + proofwait;
    closed = false;
    dropfrom(0);
}

void keyboard::shut()
{
    closed = true;
    dropfrom(0);
}

}  // namespace term

std::deque<unsigned char>& waitingkeys()
{
    return term::current().keys().waiting();
}

void pumpkeys(int timeoutms)
{
    term::current().pump(timeoutms);
}

}  // namespace rt
