// What every part of the benchmark shares: the clock, the stop request, the
// figures read from /proc, and the child processes it starts.
#pragma once

#include "support/process.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

using clock = std::chrono::steady_clock;

double ms(clock::duration d);

// Set by SIGINT, SIGTERM and SIGHUP; every wait checks it and throws, so the
// stack unwinds and every child is killed.
void catchstop();
void checkstop();

// Processor time of a process and of the children it has waited for, in
// seconds: what the scheduler counts for each of its threads
// (/proc/PID/task/*/schedstat, exact where the utime and stime of
// /proc/PID/stat are sampled at each tick), and the cutime and cstime of
// /proc/PID/stat.
double cputime(pid_t pid);
// VmHWM of /proc/PID/status in KiB.
long peakkib(pid_t pid);

// Processors this process may run on.
unsigned processors();

// The benchmark's children, started as the tests start theirs.
using support::child;
using support::onpath;
using support::spawn;

// Every processor kept busy by busy-loop processes at normal priority, from
// construction to destruction.
class busyload {
public:
    explicit busyload(unsigned count);
    ~busyload();
    busyload(const busyload&) = delete;
    busyload& operator=(const busyload&) = delete;

    unsigned count() const { return unsigned(pids.size()); }

private:
    void stop();

    std::vector<pid_t> pids;
};

}  // namespace bench
