#include "runtime/common/clock.h"
#include "runtime/common/edition.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/window/session.h"

namespace rt {

namespace {

constexpr std::int64_t million = 1000000;

}  // namespace

void delay(unsigned short ms)
{
    win::session& s = win::current();
    s.settle();
    const phasewait w = beginwait(ms);
    std::int64_t deadline = w.deadline;
    if (!w.title.empty())
        s.settitle(w.title);
    // Events are handled while waiting, so the desktop never takes the
    // window for hung; the waits for them are in whole milliseconds and may
    // wake late, so the last two are slept precisely. A key typed meanwhile
    // tells the speaker at once that the next burst may change.
    for (;;) {
        const std::int64_t left = deadline - monotonicns();
        if (left <= 2 * million)
            break;
        if (!waitingkeys().empty())
            speakerkey();
        const unsigned stops = s.stopcount();
        s.pump(int(left / million) - 1);
        // The phase a stop cut short is shown whole once the program goes on.
        if (s.stopcount() != stops)
            deadline = monotonicns() + ms * million;
    }
    sleepuntil(deadline);
}

}  // namespace rt
