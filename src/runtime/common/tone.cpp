#include "runtime/common/tone.h"

namespace rt {

namespace {

constexpr std::uint64_t step = pctimerhz;  // one sample, in phase units

}  // namespace

unsigned pcdivisor(unsigned hz)
{
    return pctimerhz / hz;
}

void squarewave::start(unsigned hz)
{
    if (hz <= 18)
        return;
    unsigned d = pcdivisor(hz);
    if (divisor == 0)
        phase = 0;
    else
        phase = phase * d / divisor;
    divisor = d;
}

void squarewave::stop()
{
    divisor = 0;
}

void squarewave::fill(std::int16_t* out, std::size_t frames)
{
    if (divisor == 0) {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = 0;
        return;
    }
    const std::uint64_t period = std::uint64_t(divisor) * rate;
    const std::uint64_t half = period / 2;
    // The integral of the wave (+1 in the first half, -1 in the second) from
    // the start of its period to x.
    auto area = [&](std::uint64_t x) {
        return std::int64_t(x < half ? x : period - x);
    };
    // Each sample is the wave's mean over the sample's time, so an edge lands
    // at its exact time between samples instead of on the sample grid: the
    // zero crossings keep the exact period, and there is less aliasing.
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint64_t next = (phase + step) % period;
        std::int64_t sum = (area(next) - area(phase)) * level;
        std::int64_t s = std::int64_t(step);
        out[i] = std::int16_t((sum >= 0 ? sum + s / 2 : sum - s / 2) / s);
        phase = next;
    }
}

}  // namespace rt
