#include "runtime/runtime.h"
#include "runtime/common/clock.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

namespace rt {

// The terminal is watched while waiting, so that a Ctrl-C ends the flashing
// at once, wherever in the phase it comes, however long the phase.
void delay(unsigned short ms)
{
    term::session& s = term::current();
    const std::int64_t deadline = s.clock.next(ms, monotonicns());
    if (s.lit != 0) {
        const flashsettings now = currentsettings(s.lit, ms);
        if (s.titled) {
            const std::string title = s.title.next(now, monotonicns());
            if (!title.empty())
                term::settitle(title);
        }
        if (ms < term::vtephasems && now.rate > s.fastest)
            s.fastest = now.rate;
        s.lit = 0;
    }
    for (;;) {
        term::breakcheck(s);
        if (monotonicns() >= deadline)
            return;
        term::readkeysuntil(s, deadline);
    }
}

}  // namespace rt
