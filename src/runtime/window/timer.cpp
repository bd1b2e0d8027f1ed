#include "runtime/common/clock.h"
#include "runtime/common/edition.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/window/session.h"

#include <algorithm>

namespace rt {

namespace {

constexpr std::int64_t million = 1000000;

// Waits until deadline. Events are handled meanwhile, so the desktop never
// takes the window for hung; the waits for them are in whole milliseconds
// and may wake late, so the last two are slept precisely. A key typed
// meanwhile tells the speaker at once that the next burst may change.
// Returns false, early, where a stop cut the wait short.
bool waituntil(win::session& s, std::int64_t deadline)
{
    for (;;) {
        const std::int64_t left = deadline - monotonicns();
        if (left <= 2 * million)
            break;
        if (!waitingkeys().empty())
            speakerkey();
        const unsigned stops = s.stopcount();
        s.pump(int(left / million) - 1);
        if (s.stopcount() != stops)
            return false;
    }
    sleepuntil(deadline);
    return true;
}

// With a frame clock: commits the first display's colour when its schedule
// says, and the other displays' as they fall due, until the next phase's
// commits may be due on any display. That is as early as the slowest
// display's commit may be, but not before the first display's phase has been
// heard presented, which may move the next. Returns false, early, where a
// stop or a change of the first display cut it short.
bool commitphase(win::session& s, win::frameclock* clock)
{
    const win::frameschedule& frames = clock->schedule();
    const std::int64_t lead = s.followlead();
    bool led = false;
    for (;;) {
        const bool early = led && (frames.shown() || lead == 0);
        const std::int64_t until = frames.nextcommitat() - (early ? lead : 0);
        const std::int64_t next =
            led ? std::min(until, s.nextcommit(until)) : std::min(frames.commitat(), s.nextcommit(frames.commitat()));
        if (led && next >= until) {
            if (early)
                return waituntil(s, until) && s.frames() == clock;
            if (until - monotonicns() <= 2 * million)
                return waituntil(s, until) && s.frames() == clock;
            // Listening for the presentation a millisecond at a time.
            const unsigned stops = s.stopcount();
            s.pump(1);
            if (s.stopcount() != stops || s.frames() != clock)
                return false;
            continue;
        }
        if (!waituntil(s, next) || s.frames() != clock)
            return false;
        const std::int64_t now = monotonicns();
        if (!led && now >= frames.commitat()) {
            s.commit();
            led = true;
        }
        s.commitdue(now);
    }
}

}  // namespace

void delay(unsigned short ms)
{
    win::session& s = win::current();
    s.settle();
    const phasewait w = beginwait(ms);
    if (!w.title.empty())
        s.settitle(w);
    // With a frame clock the phase's colour is committed half a frame before
    // the frame it is to be presented on, every other display's at its own
    // refresh nearest to that one, and the wait ends when the next phase's
    // is due.
    if (win::frameclock* clock = s.frames()) {
        s.follow(clock->schedule().begins(), monotonicns());
        if (commitphase(s, clock))
            return;
        s.restartframes();
    } else if (waituntil(s, w.deadline)) {
        return;
    }
    // The phase a stop cut short is shown whole once the program goes on.
    while (!waituntil(s, monotonicns() + ms * million)) {
    }
}

}  // namespace rt
