// Everything the terminal edition keeps while the program runs. Made on the
// first call into the run-time; its end puts the terminal back. The
// terminal itself is tty.h's.
#pragma once

#include "runtime/common/textstream.h"
#include "runtime/terminal/keyboard.h"
#include "runtime/terminal/tty.h"

#include <cstddef>
#include <optional>
#include <string>

namespace rt::term {

class session {
public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // text.cpp: the program's text, to standard output and to the terminal
    // as well where standard output goes elsewhere.
    void write(const char* bytes, std::size_t size);
    // Puts the text written so far on the terminal; called before every key
    // wait and before anything else is sent to the terminal. On the text
    // screen, new text counts as shown once the terminal has answered
    // questions asked after it; a window too small for all of it shows a
    // notice instead, until it is large enough.
    void settle();
    // clrscr(): the text screen blank.
    void clear();
    // Reads keys within timeoutms (-1: until some may have come); on the
    // text screen a resize or a continue shows the text again.
    void pump(int timeoutms);
    // The flashing starts: text held back for a reader of a pipe goes out
    // from now on.
    void releasetext() { text.hold(false); }

    // timer.cpp: a wait of ms at rate begins a lit phase, whose title is
    // shown where the terminal has one to show.
    void litwait(unsigned ms, int rate, const std::string& title);

    keyboard& keys() { return input; }
    // A terminal that takes no control sequences: TERM unset or dumb.
    bool dumb() const { return plain; }
    // The help screen has been answered: what is written from now on (a
    // graphics error) is shown as it is, and any key answers it.
    void warningpassed() { passed = true; }
    // The flashing starts: a title is set only where the terminal keeps a
    // stack of titles to put its own back from.
    void titles(bool stack) { titled = titled && stack; }

private:
    // The stream whose text the terminal shows.
    const textstream& screen() const { return shown ? *shown : text; }
    // Whether the text since the last clear fits the window whole.
    bool fits() const;
    // Shows the text, or the notice where it does not fit; redraw: write
    // the text again.
    void present(bool redraw);

    // The command line is answered before the terminal is touched.
    struct takenoptions {
        takenoptions();
    };

    // Opens the terminal before any other descriptor is made.
    struct openedtty {
        openedtty() { opentty(); }
    };

    takenoptions options;
    // Before the terminal: it takes note of a standard output closed at exec,
    // which opening the terminal then fills.
    textstream text{1};
    openedtty tty;
    // The terminal's own copy of the text, where standard output is not this
    // terminal: whatever standard output is, the warning is seen.
    std::optional<textstream> shown;
    bool plain;
    // The terminal has a title to show: not the Linux console, which would
    // print the sequence.
    bool titled;
    keyboard input;
    // The text written since the screen was last cleared, as the program
    // wrote it, and whether it has been presented since it last grew.
    std::string page;
    bool presented = false;
    // The questions about what the terminal can show have gone with the
    // first text presented.
    bool asked = false;
    // The notice shows in place of the text.
    bool noticed = false;
    bool passed = false;
    // The highest rate flashed with phases shorter than a VTE terminal
    // shows, or 0.
    int fastest = 0;
};

session& current();

}  // namespace rt::term
