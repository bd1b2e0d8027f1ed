#include "runtime/common/clock.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace rt {

namespace {

constexpr std::int64_t million = 1000000;
// Lateness that is made up in the next wait, shortening it, as long as it is
// also shorter than that wait; anything later starts afresh.
constexpr std::int64_t catchupmax = 20 * million;

}  // namespace

std::int64_t monotonicns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 * million + ts.tv_nsec;
}

void precisewaits()
{
    static bool slack = false;
    if (!slack) {
        // The default slack of 50 us would be most of the error budget.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slack = true;
    }
}

void sleepuntil(std::int64_t ns)
{
    precisewaits();
    timespec ts;
    ts.tv_sec = time_t(ns / (1000 * million));
    ts.tv_nsec = long(ns % (1000 * million));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::int64_t phaseclock::next(unsigned ms, std::int64_t now)
{
    std::int64_t length = std::int64_t(ms) * million;
    std::int64_t late = now - deadline;
    if (!started || late > catchupmax || late >= length)
        deadline = now + length;
    else
        deadline += length;
    started = true;
    return deadline;
}

}  // namespace rt
