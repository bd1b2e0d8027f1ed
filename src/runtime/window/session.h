// Everything the window edition keeps while the program runs. Made on the
// first call into the run-time, which opens the display and reads the font;
// its end closes the speaker and the window.
#pragma once

#include "runtime/common/driver.h"
#include "runtime/common/edition.h"
#include "runtime/common/stdstreams.h"
#include "runtime/common/textstream.h"
#include "runtime/window/font.h"
#include "runtime/window/keymap.h"
#include "runtime/window/textscreen.h"
#include "runtime/window/displays.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace rt::win {

class session {
public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // text.cpp: the program's text, to the window's text screen, and to
    // standard output as well where that is a file or a pipe.
    void write(const char* text, std::size_t size);
    // Shows the text written so far; called before every wait. Keys pressed
    // before new text was shown are dropped: only a key pressed once the
    // text is up answers it.
    void settle();
    void clear();

    // keyboard.cpp: handles the events that come within timeoutms (-1:
    // until one comes): keys are queued; closing the window ends the
    // program. Ctrl-C, Ctrl-\ and Ctrl-Z act as a terminal's signal keys,
    // on the text screen as well, and never come as keys. A stop asked for
    // is made here.
    void pump(int timeoutms);
    std::deque<unsigned char>& waiting() { return keys; }
    // Stops made so far, for the waits that a stop cut short.
    unsigned stopcount() const { return stops; }

    // graphics.cpp: the whole display, then in one colour, committed at once
    // or, where the display has a frame clock, by commit().
    void fullscreen();
    void fill(rgb c);
    void commit();
    frameclock* frames() const { return view.frames(); }
    // The other displays' commits of the phase that the first presents at
    // ns, as displays' follow() and the rest.
    void follow(std::int64_t ns, std::int64_t now) { view.follow(ns, now); }
    std::int64_t followlead() const { return view.followlead(); }
    std::int64_t nextcommit(std::int64_t leadat) const { return view.nextcommit(leadat); }
    void commitdue(std::int64_t now) { view.commitdue(now); }
    void restartframes() { view.restartframes(); }
    // What the task bar and the task switcher show: title, or for a wait
    // that begins a lit phase, its title with each display's own frames.
    void settitle(const std::string& title);
    void settitle(const phasewait& w);

private:
    // Waits up to timeoutms for an event or a stop.
    void await(int timeoutms);
    // Ctrl-C ends the program with 130, Ctrl-\ as SIGQUIT does, and Ctrl-Z
    // stops it where a terminal's would: whether k was one of these.
    bool signalkey(unsigned char k);
    // The window off the display and the speaker silent, then the stop. A
    // Ctrl-Z in the window stops the whole process group, as a terminal's
    // does; a SIGTSTP has reached whoever it was sent to already.
    void stop(bool group);

    // The command line is answered before anything is opened or shown.
    struct takenoptions {
        takenoptions();
    };

    // Before anything is opened: a closed standard stream's number would be
    // taken by the display's connection, and written to as that stream.
    struct guardedstreams {
        guardedstreams() { guardstreams(); }
    };

    takenoptions options;
    guardedstreams guard;
    video sdl;
    font glyphs;
    displays view;
    textscreen screen;
    bool tooutput;
    bool changed = true;  // the text screen, since it was last shown
    textstream text{1};
    keymap reader;
    std::deque<unsigned char> keys;
    unsigned stops = 0;
    std::vector<std::uint32_t> pixels;

    // For a broken connection, which ends the program without its normal
    // end: the text due to standard output.
    static void writeout();
    // For an X error: whether the window is one of the program's.
    static bool ownwindow(unsigned long xid);
};

session& current();

}  // namespace rt::win
