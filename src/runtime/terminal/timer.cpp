#include "runtime/common/clock.h"
#include "runtime/common/edition.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

namespace rt {

namespace term {

namespace {

// VTE (GNOME Terminal, xfce4-terminal) paints on a timer of its own, about
// every 30 ms, whatever it is sent.
constexpr unsigned vtephasems = 30;

}  // namespace

void session::litwait(unsigned ms, int rate, const std::string& title)
{
    if (titled && !title.empty())
        settitle(title);
    if (ms < vtephasems && rate > fastest)
        fastest = rate;
}

}  // namespace term

// The terminal is watched while waiting, so that a Ctrl-C ends the flashing
// at once, wherever in the phase it comes, however long the phase, and a
// frame the terminal could not take at once goes on being written. A key
// typed meanwhile tells the speaker at once that the next burst may change.
void delay(unsigned short ms)
{
    term::session& s = term::current();
    const phasewait w = beginwait(ms);
    if (w.lit)
        s.litwait(ms, w.lit->rate, w.title);
    while (monotonicns() < w.deadline) {
        if (!waitingkeys().empty())
            speakerkey();
        s.keys().readuntil(w.deadline);
    }
}

}  // namespace rt
