// Phase timing on the monotonic clock.
#pragma once

#include <cstdint>

namespace rt {

// Nanoseconds on the monotonic clock.
std::int64_t monotonicns();

// Every wait of the thread from now on, of any kind, wakes within a
// microsecond or so of its time.
void precisewaits();

void sleepuntil(std::int64_t ns);

// Successive waits are chained on absolute deadlines, so the time spent
// between them (drawing, reading keys) does not add up over a run. A wait
// that begins well after the previous deadline (the program was stopped, the
// machine suspended, or it simply had other things to do, such as waiting
// for a key) starts the schedule afresh from now instead of catching up with
// a burst of short waits.
class phaseclock {
public:
    // The deadline of a wait of ms milliseconds that begins at now.
    std::int64_t next(unsigned ms, std::int64_t now);

private:
    std::int64_t deadline = 0;
    bool started = false;
};

}  // namespace rt
