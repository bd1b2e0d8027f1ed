// The controlling terminal: raw key input, the modes the program changes,
// the output that a slow terminal may not take at once, and putting it all
// back however the program ends.
#pragma once

#include <cstddef>
#include <string_view>
#include <termios.h>

namespace rt::term {

// Opens /dev/tty, on a descriptor above 2, after putting /dev/null on any
// standard stream that is closed, and makes its writes non-blocking.
// Without a terminal the program cannot read keys: it says so on standard
// error and ends with status 1. So does a terminal that another flarix
// holds already.
void opentty();
// The terminal's descriptor, for reading it and asking it about itself; the
// writes go through ttywrite() and writeframe().
int ttyfd();
// The terminal's modes as the program found them.
const termios& savedmodes();
// The raw modes made from saved: no echo, no line editing, no signals from
// keys (the keyboard acts on the terminal's signal keys itself).
termios rawmodes(const termios& saved);

// Writes all of bytes to the descriptor to, giving up once it has taken
// nothing for stall milliseconds. Safe in a signal handler.
void writewithin(int to, const char* bytes, std::size_t size, int stall);

// Raw mode from now until the terminal is restored.
void enterraw();

// The display as graphics: alternate screen, cursor hidden, no autowrap.
// console: the Linux console, whose palette is reprogrammed and reset;
// sync: the terminal has synchronized update; background: the terminal's
// default background, which the frames change, or empty.
void entergraphics(bool console, bool sync, std::string_view background);

// The terminal's title while flashing. The terminal's own is saved on its
// title stack the first time, and put back by restoretty() and while the
// program is stopped.
void settitle(std::string_view text);

// The program's text on the terminal ends in the middle of a line: an
// ending then starts a new line, so that the shell's prompt is not run on.
void setmidline(bool midline);

// Queues bytes for the terminal, behind what is queued already, and writes
// what the terminal takes now without waiting.
void ttywrite(std::string_view bytes);
// The same for a frame, which a synchronized update may hold. While an
// earlier frame is still being written, this one waits for it; a frame
// that comes after it meanwhile replaces it, so that a terminal too slow
// for the phases gets whole frames, the latest, rather than late ones.
void writeframe(std::string_view bytes);
// Bytes are queued that the terminal has not taken yet.
bool writing();
// Writes what the terminal takes now, from the queue.
void writesome();
// Writes the whole queue, waiting for the terminal at most waitms.
void drain(int waitms);

// A descriptor that becomes readable after the window's size changed or the
// program was continued after a stop, and takewake(), which empties it and
// says which of them happened since the last call.
int wakefd();
struct woken {
    bool resized = false;
    bool continued = false;
};
woken takewake();

// Puts back everything the program changed on the terminal. Safe to call
// from a signal handler, and more than once.
void restoretty();

// Terminating signals (those that come from outside, from abort(), the
// timers and the resource limits) and faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) restore the terminal and then end the program as the signal
// would; a stop and a continue give the terminal back meanwhile. A helper
// process puts the terminal back when the program is killed outright.
void catchsignals();

}  // namespace rt::term
