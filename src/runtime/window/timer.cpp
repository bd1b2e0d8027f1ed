#include "runtime/common/clock.h"
#include "runtime/common/edition.h"
#include "runtime/runtime.h"
#include "runtime/window/session.h"

namespace rt {

namespace {

constexpr std::int64_t million = 1000000;

// Waits until deadline. Events are handled meanwhile, so the desktop never
// takes the window for hung; the waits for them are in whole milliseconds
// and may wake late, so the last two are slept precisely. Returns false,
// early, where a stop cut the wait short.
bool waituntil(win::session& s, std::int64_t deadline)
{
    for (;;) {
        const std::int64_t left = deadline - monotonicns();
        if (left <= 2 * million)
            break;
        const unsigned stops = s.stopcount();
        s.pump(int(left / million) - 1);
        if (s.stopcount() != stops)
            return false;
    }
    sleepuntil(deadline);
    return true;
}

}  // namespace

void delay(unsigned short ms)
{
    win::session& s = win::current();
    s.settle();
    const phasewait w = beginwait(ms);
    if (!w.title.empty())
        s.settitle(w.title);
    // With a frame clock the phase's colour is committed half a frame before
    // the frame it is to be presented on, and the wait ends when the next
    // phase's is due.
    if (win::frameclock* clock = s.frames()) {
        win::frameschedule& frames = clock->schedule();
        if (waituntil(s, frames.commitat())) {
            s.commit();
            if (waituntil(s, frames.nextcommitat()))
                return;
        }
        frames.restart();
    } else if (waituntil(s, w.deadline)) {
        return;
    }
    // The phase a stop cut short is shown whole once the program goes on.
    while (!waituntil(s, monotonicns() + ms * million)) {
    }
}

}  // namespace rt
