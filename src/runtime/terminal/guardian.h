// A helper process, made at start, that puts the terminal back when the
// program dies without doing so itself: killed with SIGKILL, or by a fault
// that its handlers could not survive. It holds the terminal and the bytes
// and modes that undo what the program changed, and uses them when the pipe
// from the program closes.
#pragma once

#include <cstddef>
#include <termios.h>

namespace rt::term {

// tty: the terminal; saved: its modes as the program found them; keep: a
// descriptor the helper holds until it has finished (the program's claim on
// the terminal), or -1. Without a helper (fork failed) the program runs on
// as before.
void startguardian(int tty, const termios& saved, int keep);

// What undoes the program's changes now: bytes to write (none: nothing to
// undo) and whether the terminal is in the program's raw modes. Safe in a
// signal handler.
void guard(const char* undo, std::size_t size, bool raw);

// The program has put everything back itself: the helper ends.
void endguardian();

}  // namespace rt::term
