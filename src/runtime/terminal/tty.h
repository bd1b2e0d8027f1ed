// The controlling terminal: raw key input, the modes the program changes, and
// putting them back however the program ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace rt::term {

// Opens /dev/tty, on a descriptor above 2, after putting /dev/null on any
// standard stream that is closed. Without a terminal the program cannot read
// keys: it says so on standard error and ends with status 1.
void opentty();
// The terminal's descriptor, for reading it and asking it about itself; the
// writes go through ttywrite().
int ttyfd();

// Raw mode (no echo, no line editing, no signals from keys) from now until
// the terminal is restored.
void enterraw();

// The display as graphics: alternate screen, cursor hidden, no autowrap.
// console: the Linux console, whose palette is reprogrammed and reset;
// sync: the terminal has synchronized update; background: the terminal's
// default background, which the frames change, or empty.
void entergraphics(bool console, bool sync, std::string_view background);

// The terminal's title while flashing. The terminal's own is saved the first
// time, and put back by restoretty() and while the program is stopped.
void settitle(std::string_view text);

// Writes all of bytes to the terminal. Failures are ignored: a terminal
// that has gone away shows up as end of input.
void ttywrite(std::string_view bytes);
// The same for a frame, which a synchronized update may hold.
void writeframe(std::string_view bytes);

// Puts back everything the program changed on the terminal. Safe to call
// from a signal handler, and more than once.
void restoretty();

// Terminating signals (those that come from outside or from abort(), the
// timers and the resource limits; not a fault such as SIGSEGV, which is left
// to the sanitizers' reports) restore the terminal and then end the program
// as the signal would; a stop and a continue give the terminal back
// meanwhile.
void catchsignals();

}  // namespace rt::term
