// The signals the editions catch, and ending the program from a signal
// handler once the edition has put back what it changed.
#pragma once

#include <csignal>

namespace rt {

// The signals that end a program by default and come from outside, from
// abort(), the timers or the resource limits. A fault such as SIGSEGV is
// left to the sanitizers' reports.
inline constexpr int terminatingsignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGABRT, SIGALRM,
                                             SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// Installs sa for sig, unless sig is ignored: a program started with a
// signal ignored (under nohup, or in the background of a shell without job
// control) keeps it ignored, as every Unix program does.
void catchsignal(int sig, const struct sigaction& sa);

// Ends the program as sig does by default: the parent sees that signal.
// Async-signal-safe.
[[noreturn]] void endbysignal(int sig);

// A SIGPIPE raised by the program's own write to a closed pipe. That write
// fails with EPIPE and is reported when the program ends; only a SIGPIPE sent
// by someone else ends it. Async-signal-safe.
bool ownpipe(const siginfo_t* info);

}  // namespace rt
