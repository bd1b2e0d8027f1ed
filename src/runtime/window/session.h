// Everything the window edition keeps while the program runs. Made on the
// first call into the run-time, which opens the display and reads the font;
// its end closes the speaker and the window.
#pragma once

#include "runtime/common/clock.h"
#include "runtime/common/driver.h"
#include "runtime/common/flashtitle.h"
#include "runtime/common/stdstreams.h"
#include "runtime/common/textstream.h"
#include "runtime/window/font.h"
#include "runtime/window/keymap.h"
#include "runtime/window/textscreen.h"
#include "runtime/window/window.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace rt::win {

// Before anything is opened: a closed standard stream's number would be
// taken by the display's connection, and written to as that stream.
struct guardedstreams {
    guardedstreams() { guardstreams(); }
};

struct session {
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // The program's text: to the window's text screen, and to standard
    // output as well where that is a file or a pipe.
    void write(const char* text, std::size_t size);
    // Shows the text written so far; called before every wait. Keys pressed
    // before new text was shown are dropped: only a key pressed once the
    // text is up answers it.
    void settle();
    // Handles the events that come within timeoutms (-1: until one comes):
    // keys are queued; closing the window ends the program, and so does
    // Ctrl-C while the display flashes. A stop asked for is made here.
    void pump(int timeoutms);

    guardedstreams guard;
    video sdl;
    font glyphs;
    window win;
    textscreen screen;
    bool tooutput;
    bool changed = true;  // the text screen, since it was last shown
    bool graphics = false;
    textstream text{1};
    keymap reader;
    std::deque<unsigned char> keys;
    phaseclock clock;
    flashtitle title;
    // The colour of a lit phase whose wait has not begun yet, else 0.
    int lit = 0;
    unsigned stops = 0;  // counted, for the waits that a stop cut short
    int result = 0;
    palette pal{};
    std::vector<std::uint32_t> pixels;

private:
    // Waits up to timeoutms for an event or a stop.
    void await(int timeoutms);
    // The window off the display and the speaker silent, then the stop.
    void stop();
};

session& current();

}  // namespace rt::win
