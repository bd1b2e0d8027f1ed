// An X server of its own (Xvfb) for the tests and the benchmark, on a
// display number that it picks itself, so that it never meets another X
// server on this machine; with a window manager (openbox) on it, or none.
#pragma once

#include "support/process.h"
#include "support/tempdir.h"

#include <optional>
#include <string>

namespace support {

class xserver {
public:
    // The screen as Xvfb takes it, e.g. "1024x768x24". The servers' messages
    // go to folder, where the window manager finds no settings and keeps to
    // its defaults; without one, to a folder of the server's own. Throws
    // std::runtime_error if either server cannot start.
    xserver(const std::string& screen, bool managed, const std::string& folder = "");

    const std::string& display() const { return name; }
    bool managed() const { return manager.pid() > 0; }
    // The server goes away at once, as when it crashes.
    void kill();

private:
    std::optional<tempdir> own;
    child server;
    std::string name;
    child manager;
};

}  // namespace support
