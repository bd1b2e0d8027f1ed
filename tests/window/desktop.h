// A desktop for end-to-end tests of the window edition: an X server of the
// test's own (Xvfb), with a window manager (openbox) or without, programs
// started on it, key presses through xdotool and screenshots through xwd.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace desktop {

struct status {
    bool signaled = false;
    int value = 0;  // the exit code, or the signal number when signaled

    static status exited(int code) { return {false, code}; }
    static status killed(int sig) { return {true, sig}; }
    bool operator==(const status& o) const { return signaled == o.signaled && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const status& s);

struct options {
    std::vector<std::string> argv;
    // Applied over the inherited environment: a value sets the variable,
    // nullopt unsets it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string cwd;     // empty: the current directory
    std::string out;     // standard output: a file, or "|" for a pipe; empty: /dev/null
    std::string err;     // standard error: a file, or "-" for closed; empty: /dev/null
    int passfd = -1;     // handed to the child as fd 3
};

// A child process, killed and reaped when this ends.
class process {
public:
    explicit process(const options& o);
    ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    pid_t pid() const { return pid_; }
    std::optional<status> wait(std::chrono::milliseconds timeout);
    // Whether it is still running, without waiting.
    bool running();
    void signal(int sig);
    // With out "|": everything written to standard output, once it ended.
    std::string output();

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::optional<status> status_;
    std::string read_;
};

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
std::string run(const std::string& command);

class xserver {
public:
    // Xvfb with one screen of width x height, and openbox managing it when
    // managed. Throws std::runtime_error if either cannot start.
    xserver(int width, int height, const std::string& tmp, bool managed = true);

    const std::string& display() const { return display_; }
    bool managed() const { return wm_.has_value(); }
    // The server goes away at once, as when it crashes.
    void kill();
    // Fills the root window, the desktop behind every window, with rgb.
    void paintroot(std::uint32_t rgb) const;
    // Runs a shell command with this display.
    std::string x(const std::string& command) const;
    image screenshot() const;
    image windowshot(const std::string& id) const;
    // The id of the visible top-level window named name, waiting up to
    // timeout for it; empty if there is none.
    std::string window(const std::string& name, std::chrono::milliseconds timeout) const;
    // xdotool key names, such as "x", "shift+Tab" or "ctrl+c".
    void key(const std::string& keys) const;
    // Asks the window to close, as the window manager's close button does.
    void close(const std::string& id) const;
    // Gives the window the keyboard, with a window manager or without.
    void focus(const std::string& id) const;

private:
    std::optional<process> xvfb_;
    std::optional<process> wm_;
    std::string display_;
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

}  // namespace desktop
