// An X server of its own for the tests and the benchmark, on a display
// number that it picks itself, so that it never meets another X server on
// this machine; with a window manager (openbox) on it, or none. Either Xvfb,
// one screen, or Xorg with its dummy video driver, several monitors.
#pragma once

#include "support/process.h"
#include "support/tempdir.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace support {

// A monitor of Xorg's dummy driver: its mode and its place on the screen.
struct monitor {
    int width;
    int height;
    int hz;
    int x;
    int y;
};

class xserver {
public:
    // Xvfb, the screen as it takes it, e.g. "1024x768x24". The servers'
    // messages go to folder, where the window manager finds no settings and
    // keeps to its defaults; without one, to a folder of the server's own.
    // Throws std::runtime_error if either server cannot start.
    xserver(const std::string& screen, bool managed, const std::string& folder = "");
    // Xorg with its dummy driver, whose outputs DUMMY0, DUMMY1 and so on
    // show the monitors, as RandR sets them up. Runs as any user.
    xserver(const std::vector<monitor>& monitors, bool managed, const std::string& folder = "");
    // Whether Xorg and its dummy driver are installed.
    static bool hasdummy();

    const std::string& display() const { return name; }
    bool managed() const { return manager.pid() > 0; }
    // The server goes away at once, as when it crashes.
    void kill();
    // Xorg's monitor i switched off, or on again as it was set up.
    void switchmonitor(std::size_t i, bool on);
    // Where each monitor is now, by its place in the layout; those switched
    // off 0 wide. xrandr moves them all, once the first is off, so that the
    // screen begins at the leftmost.
    std::vector<monitor> monitors();

private:
    void start(std::vector<std::string> argv, const std::string& log);
    void startmanager();
    // Runs xrandr with args on the display.
    void xrandr(const std::vector<std::string>& args);

    std::optional<tempdir> own;
    std::string logs;
    child server;
    std::string name;
    std::vector<monitor> screens;
    std::vector<bool> off;  // by monitor, those switched off
    child manager;
};

}  // namespace support
