// The signals the editions catch, and ending the program from a signal
// handler once the edition has put back what it changed.
#pragma once

#include <csignal>

namespace rt {

// The signals that end a program by default and come from outside, from
// abort(), the timers or the resource limits: those catchterminating()
// catches.
inline constexpr int terminatingsignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGABRT, SIGALRM,
                                             SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// The faults: a crash ends the program as they do, after the same undo.
inline constexpr int faultsignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGTRAP};

// A handler f, with flags and no other signal blocked while it runs.
struct sigaction signalhandler(void (*f)(int), int flags = 0);

// Installs sa for sig, unless sig is ignored: a program started with a
// signal ignored (under nohup, or in the background of a shell without job
// control) keeps it ignored, as every Unix program does.
void catchsignal(int sig, const struct sigaction& sa);

// From now on the signals that end a program by default and come from
// outside, from abort(), the timers or the resource limits call undo, which
// must be async-signal-safe, and then end the program as the signal does by
// default: the parent sees that signal. A SIGPIPE raised by the program's own write to a
// closed pipe is passed over: that write fails with EPIPE and is reported
// when the program ends; only a SIGPIPE sent by someone else ends it.
void catchterminating(void (*undo)());

// The faults too, once catchterminating() has set the undo: the program
// still ends as by the fault, with the undo done first.
void catchfaults();

}  // namespace rt
