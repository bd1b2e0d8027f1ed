#include "runtime/runtime.h"
#include "runtime/common/clock.h"
#include "runtime/terminal/session.h"

namespace rt {

// The terminal is watched while waiting, so that a Ctrl-C ends the flashing
// at once, wherever in the phase it comes, however long the phase.
void delay(unsigned short ms)
{
    term::session& s = term::current();
    const std::int64_t deadline = s.clock.next(ms, monotonicns());
    for (;;) {
        term::breakcheck(s);
        if (monotonicns() >= deadline)
            return;
        term::readkeysuntil(s, deadline);
    }
}

}  // namespace rt
