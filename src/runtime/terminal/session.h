// Everything the terminal edition keeps while the program runs. Made on the
// first call into the run-time; its end puts the terminal back.
#pragma once

#include "runtime/common/clock.h"
#include "runtime/common/driver.h"
#include "runtime/common/fdholder.h"
#include "runtime/common/flashtitle.h"
#include "runtime/common/keydecoder.h"
#include "runtime/common/textstream.h"
#include "runtime/terminal/replies.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <deque>
#include <optional>
#include <string>

namespace rt::term {

enum class colours { direct, indexed256, ansi16, linuxconsole };

struct session {
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // The program's text: to standard output, and to the terminal as well
    // where standard output goes elsewhere.
    void write(const char* bytes, std::size_t size);
    // Puts the text written so far on the terminal; called before every key
    // wait and before anything else is sent to the terminal.
    void settle();
    // The stream whose text the terminal shows.
    const textstream& screen() const { return shown ? *shown : text; }

    // Before fd: it takes note of a standard output closed at exec, which
    // opening the terminal then fills.
    textstream text{1};
    int fd;
    // The terminal's own copy of the text, where standard output is not this
    // terminal: whatever standard output is, the warning is seen.
    std::optional<textstream> shown;
    // A terminal that takes no control sequences: TERM unset or dumb.
    bool dumb;
    // The terminal has a title to show: not the Linux console, which would
    // print the sequence.
    bool titled;
    flashtitle title;
    // The colour of a lit phase whose wait has not begun yet, else 0.
    int lit = 0;
    // The phase waits' timer.
    fdholder timer{::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)};
    keydecoder decoder;
    // While the terminal is asked what it can show, its answers are taken
    // out of what it sends.
    bool asking = false;
    replies answers;
    std::deque<unsigned char> keys;
    phaseclock clock;
    int result = 0;
    colours mode = colours::ansi16;
    // A frame erases the screen in the colour, where that paints every cell.
    bool bce = false;
    // The terminal has synchronized update.
    bool sync = false;
    // The terminal's default background, where OSC 11 can set it: put back
    // at the end.
    std::string background;
    // The highest rate flashed with phases shorter than a VTE terminal
    // shows, or 0.
    int fastest = 0;
    palette pal{};
    std::string fill;
};

// VTE (GNOME Terminal, xfce4-terminal) paints on a timer of its own, about
// every 30 ms, whatever it is sent.
inline constexpr unsigned vtephasems = 30;

session& current();

long long nowms();

// Reads what the terminal sends within timeoutms (-1: until something
// comes) into the key queue, all of it that is there, up to a bound past
// which keys are dropped. A terminal that has gone away ends the program.
void readkeys(session& s, int timeoutms);
// The same, waiting until deadline on the monotonic clock at the latest,
// to the microsecond.
void readkeysuntil(session& s, std::int64_t deadline);

// A Ctrl-C among the waiting keys ends the program, as a break does.
void breakcheck(const session& s);

}  // namespace rt::term
