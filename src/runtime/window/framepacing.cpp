#include "runtime/window/framepacing.h"

#include <algorithm>
#include <cmath>

namespace rt::win {

namespace {

constexpr double million = 1e6;
// A count stays while the plan is within this many frames of it, so that a
// period measured a little differently from one cycle to the next does not
// flip a count that sits near half a frame.
constexpr double keepwithin = 0.55;
// The fraction of the plan that steady counts may be off by before the
// longer dark phases are corrected.
constexpr double tolerance = 0.005;
// How much faster than the plan the nearest counts may flash: beyond it the
// cycle takes a frame more. Flashing faster than asked is the way that
// matters to a viewer whom flashing can harm (rate 40 at 50 Hz is 1+2 frames,
// 16.7 flashes a second, not 1+1, 25 a second, where 20 were asked for).
constexpr double fastest = 0.1;
// Lateness for a commit: one made later than this before a frame is taken
// for the frame after.
constexpr std::int64_t latchns = 2'000'000;

// Halves round up, also those that the arithmetic puts a hair below.
unsigned atleast(double frames, unsigned least)
{
    return unsigned(std::max<long>(long(least), std::lround(frames + 1e-9)));
}

}  // namespace

framesplit splitframes(double litns, double darkns, double periodns)
{
    framesplit s;
    s.lit = atleast(litns / periodns, 1);
    unsigned cycle = atleast((litns + darkns) / periodns, s.lit + 1);
    if (double(cycle) * periodns * (1 + fastest) < litns + darkns)
        ++cycle;
    s.dark = cycle - s.lit;
    return s;
}

double splitoff(const framesplit& split, double litns, double darkns, double periodns)
{
    return (double(split.lit + split.dark) * periodns - (litns + darkns)) / (litns + darkns);
}

unsigned framepacer::next(unsigned ms, bool lit, bool changing, double periodns)
{
    const double ns = ms * million;
    if (!lit) {
        // A dark phase of the lit phase's length was counted with it.
        if (ms != litms || changing || (base.dark >= correctionframes &&
                                        std::abs(splitoff(base, ns, ns, periodns)) > tolerance)) {
            current.dark = atleast((litms * million + ns + carry) / periodns, current.lit + 1) - current.lit;
            carry += litms * million + ns - double(current.lit + current.dark) * periodns;
        }
        return current.dark;
    }
    if (changing) {
        // The slow-down starts from its own plan, not the steady one's.
        if (steady)
            carry = 0;
        const unsigned cycle = atleast((2 * ns + carry) / periodns, 2);
        current.lit = std::min(cycle - 1, atleast((ns + carry / 2) / periodns, 1));
        current.dark = cycle - current.lit;
        steady = false;
        base = framesplit{};
        litms = ms;
        return current.lit;
    }
    const framesplit ideal = splitframes(ns, ns, periodns);
    if (!steady || ms != litms) {
        base = ideal;
        carry = 0;
    } else if (std::abs(ns / periodns - base.lit) > keepwithin ||
               std::abs(2 * ns / periodns - (base.lit + base.dark)) > keepwithin) {
        base = ideal;
    }
    current = base;
    steady = true;
    litms = ms;
    return current.lit;
}

frameschedule::frameschedule(double nominalperiodns) : nominal(nominalperiodns) {}

double frameschedule::period() const
{
    return measuredframes >= 4 ? measuredns / double(measuredframes) : nominal;
}

void frameschedule::presented(std::int64_t ns, bool phase)
{
    const double p = period();
    if (anchored && ns > anchor) {
        const double frames = double(ns - anchor) / p;
        const long whole = std::lround(frames);
        // An interval of many frames is counted right only once the period
        // is known well enough: a quarter of the frames measured so far.
        const long longest = std::max<long>(2, long(measuredframes / 4));
        if (whole >= 1 && whole <= longest && std::abs(frames - double(whole)) < 0.25) {
            measuredns += double(ns - anchor);
            measuredframes += whole;
            // The last ten seconds or so count most: a loaded compositor's
            // refreshes slow down and speed up again.
            if (measuredframes > 1000) {
                measuredns /= 2;
                measuredframes /= 2;
            }
        }
    }
    anchor = ns;
    anchored = true;
    if (!running)
        return;
    // A presentation from before the phase's commit time was the phase
    // before's, heard late.
    if (phase && awaited && ns >= commitat()) {
        // The phase keeps its frames from when it was presented, even a
        // frame late, rather than lose one or be lost.
        awaited = false;
        end = ns + std::llround(std::round(double(end - start) / period()) * period());
        start = ns;
    } else if (end > ns) {
        // The phases to come stay on the grid through the frame just seen.
        end = ns + std::llround(std::round(double(end - ns) / period()) * period());
    }
}

std::int64_t frameschedule::next(unsigned ms, bool lit, bool changing, std::int64_t now)
{
    const double p = period();
    if (!running || now + latchns > end) {
        if (anchored) {
            const double ahead = std::ceil(double(now + latchns - anchor) / p);
            start = anchor + std::llround(std::max(ahead, 1.0) * p);
        } else {
            start = now + std::llround(p / 2);
        }
    } else {
        start = end;
    }
    end = start + std::llround(pacer.next(ms, lit, changing, p) * p);
    running = true;
    awaited = true;
    return end;
}

shownframes frameschedule::frames() const
{
    return {pacer.split().lit, pacer.split().dark, 1e9 / period()};
}

std::int64_t frameschedule::commitat() const
{
    return start - std::llround(period() / 2);
}

std::int64_t frameschedule::nextcommitat() const
{
    return end - std::llround(period() / 2);
}

std::int64_t frameschedule::nearestframe(std::int64_t ns) const
{
    if (!anchored)
        return ns;
    const double p = period();
    return anchor + std::llround(std::round(double(ns - anchor) / p) * p);
}

std::int64_t framefollower::place(std::int64_t ns, const frameschedule& grid, std::int64_t soonest)
{
    const double p = grid.period();
    if (placed)
        soonest = std::max<std::int64_t>(soonest, last + std::llround(p / 2));
    std::int64_t frame = grid.nearestframe(ns);
    while (frame < soonest)
        frame = grid.nearestframe(frame + std::llround(p));
    placed = true;
    last = frame;
    return frame;
}

shownframes followingframes(const shownframes& leading, double periodns)
{
    const double leadns = 1e9 / leading.hertz;
    const auto frames = [&](unsigned n) { return unsigned(std::max(1L, std::lround(n * leadns / periodns))); };
    return {frames(leading.lit), frames(leading.dark), 1e9 / periodns};
}

}  // namespace rt::win
