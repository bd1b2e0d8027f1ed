// Programs that the tests and the benchmark start beside them, each in a
// process group of its own: killed and reaped when its handle goes, and
// killed by the kernel should the process that started it die first.
#pragma once

#include "support/exitstatus.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace support {

struct spawn {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH
    // Applied in order over the inherited environment: NAME=VALUE sets a
    // variable, a NAME alone unsets it (as putenv does).
    std::vector<std::string> env;
    std::string cwd;  // empty: this one
    int keepfd = -1;  // a descriptor the program inherits, at its number
    // Initialised, so that a spawn may leave them out. Standard output: a
    // file, or "|" for a pipe; standard error: a file, or "-" for none; empty,
    // either is /dev/null.
    std::string out{};
    std::string err{};
};

// The program is installed: on PATH, where spawn looks it up.
bool onpath(const std::string& name);

// Standard input is /dev/null.
class child {
public:
    child() = default;
    explicit child(const spawn& how);
    ~child();
    child(child&& other) noexcept;
    child& operator=(child&& other) noexcept;

    pid_t pid() const { return id; }
    // Waits up to timeout for it to end; how it ended, or nullopt.
    std::optional<exitstatus> wait(std::chrono::milliseconds timeout);
    // Whether it is still running, without waiting.
    bool running();
    // Does nothing once it has ended.
    void signal(int sig);
    // SIGTERM, so that an X server removes its socket and lock file; its
    // whole group SIGKILL if it has not ended within 5 s.
    void kill();
    // With out "|": what it has written so far, all of it once it ended.
    std::string output();

private:
    void drain();

    pid_t id = -1;
    int pipe = -1;
    std::optional<exitstatus> status;
    std::string written;
};

}  // namespace support
