// Between the operations that every device edition shares (operations.cpp)
// and the edition under them: first what each edition provides, then what
// the shared operations give the editions back.
#pragma once

#include "runtime/common/driver.h"
#include "runtime/common/flashtitle.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace rt {

// Where the program's text goes: the edition's screen, or standard output
// when that is redirected.
void writetext(const char* text, std::size_t size);
// Puts the text written so far on the screen; called before every key wait.
void settletext();

// The key bytes typed and not taken yet, in typing order.
std::deque<unsigned char>& waitingkeys();
// Queues the keys that come within timeoutms; -1 waits until something
// comes that may give a key.
void pumpkeys(int timeoutms);

// Whether the display can show graphics at all. Where it cannot, graphics
// start-up fails without reading the driver file.
bool hasgraphics();
// Turns the display to graphics, once the driver file is read. Returns the
// terminal's fd for the speaker where that is a Linux console, else -1.
int opengraphics();
// Shows colour index colour, which is c in the driver's palette, on the
// whole display.
void fill(int colour, const rgb& c);

// A Ctrl-C among keys ends the program, as a break does.
void breakcheck(const std::deque<unsigned char>& keys);

// Graphics start-up has succeeded.
bool ingraphics();

// A wait of delay() as it begins.
struct phasewait {
    std::int64_t deadline;  // on the monotonic clock
    // Where a lit phase began since the last wait: its settings, and the
    // title to show now, which is empty while the one shown stays.
    std::optional<flashsettings> lit;
    std::string title;
    // The flashes a second that title shows.
    double flashes = 0;
};
// Every delay() starts with this, the waits being chained on one schedule:
// the deadline is when the next phase begins, as presented.
phasewait beginwait(unsigned ms);

// A display that shows every phase for a whole number of its frames: the
// phases begin when it presents them, rather than on the plain schedule of
// absolute waits.
class framedphases {
public:
    // A phase of ms begins, lit or dark; changing: the plan is changing by
    // itself (the slow-down). Returns when the next phase is presented.
    virtual std::int64_t next(unsigned ms, bool lit, bool changing, std::int64_t now) = 0;
    // When the phase that next() began is presented.
    virtual std::int64_t begins() const = 0;
    // The frames of the cycle under way, for the title.
    virtual shownframes frames() const = 0;

protected:
    ~framedphases() = default;
};
// From now on the phases follow f; nullptr: the plain schedule again.
void followframes(framedphases* f);

}  // namespace rt
