// Ending the program from a signal handler, once the edition has put back
// what it changed. Both are async-signal-safe.
#pragma once

#include <csignal>

namespace rt {

// Ends the program as sig does by default: the parent sees that signal.
[[noreturn]] void endbysignal(int sig);

// A SIGPIPE raised by the program's own write to a closed pipe. That write
// fails with EPIPE and is reported when the program ends; only a SIGPIPE sent
// by someone else ends it.
bool ownpipe(const siginfo_t* info);

}  // namespace rt
