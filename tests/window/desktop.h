// A desktop for end-to-end tests of the window edition: an X server of the
// test's own, one screen or several monitors, with a window manager or
// without, key presses through xdotool and screenshots through xwd.
#pragma once

#include "support/xserver.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3

    std::uint32_t at(int x, int y) const;  // 0xRRGGBB
    // The one colour of every pixel, or nullopt.
    std::optional<std::uint32_t> uniform() const;
};

// Reads everything a shell command writes; throws std::runtime_error if it
// fails.
std::string shelloutput(const std::string& command);

class desktop {
public:
    // A screen of width x height, and a window manager when managed; the
    // servers' messages and settings in folder.
    desktop(int width, int height, const std::string& folder, bool managed = true);
    // Xorg's monitors.
    desktop(const std::vector<support::monitor>& monitors, const std::string& folder, bool managed);

    const std::string& display() const { return server.display(); }
    bool managed() const { return server.managed(); }
    // The server goes away at once, as when it crashes.
    void kill() { server.kill(); }
    void switchmonitor(std::size_t i, bool on) { server.switchmonitor(i, on); }
    std::vector<support::monitor> monitors() { return server.monitors(); }
    // Fills the root window, the desktop behind every window, with rgb.
    void paintroot(std::uint32_t rgb) const;
    // Runs a shell command with this display.
    std::string x(const std::string& command) const;
    image screenshot() const;
    // The colours at points of the screen, 0xRRGGBB, read one after another
    // within a few milliseconds. A screenshot of a large screen may take its
    // parts at different times.
    std::vector<std::uint32_t> pixels(const std::vector<std::array<int, 2>>& points) const;
    image windowshot(const std::string& id) const;
    // The id of the visible top-level window named name, waiting up to
    // timeout for it; empty if there is none.
    std::string window(const std::string& name, std::chrono::milliseconds timeout) const;
    // The ids of every visible top-level window named name.
    std::vector<std::string> windows(const std::string& name) const;
    // Where the window's inside is on the screen: x, y, width and height.
    std::array<int, 4> geometry(const std::string& id) const;
    // xdotool key names, such as "x", "shift+Tab" or "ctrl+c".
    void key(const std::string& keys) const;
    // Asks the window to close, as the window manager's close button does.
    void close(const std::string& id) const;
    // Gives the window the keyboard, with a window manager or without.
    void focus(const std::string& id) const;

private:
    support::xserver server;
};

// Repeats check every 50 ms until it holds or timeout has passed.
template <typename F>
bool eventually(F check, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
