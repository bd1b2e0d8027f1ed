// The speaker's tone as samples: a square wave at the pitch the PC timer
// would give, made into a buffer of 16-bit mono samples at 48 kHz.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt {

inline constexpr unsigned pctimerhz = 1193181;

// The timer's divisor for a tone of hz (hz > 0); the tone sounds at
// pctimerhz / divisor.
unsigned pcdivisor(unsigned hz);

class squarewave {
public:
    static constexpr unsigned rate = 48000;
    static constexpr std::int16_t level = 8000;

    // From the next sample on. A new pitch while sounding keeps the wave's
    // phase; a start from silence begins at the wave's rising edge. hz of 18
    // or less changes nothing.
    void start(unsigned hz);
    void stop();
    void fill(std::int16_t* out, std::size_t frames);

private:
    // Time within the current period, in units of 1/rate timer ticks: one
    // sample is pctimerhz units and one period divisor * rate, so the pitch
    // is exact and a long tone does not drift.
    std::uint64_t phase = 0;
    unsigned divisor = 0;  // 0: silent
};

}  // namespace rt
