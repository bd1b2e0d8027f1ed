// A virtual X server of the benchmark's own with a window manager, and what
// the benchmark does on it: find the windows that programs open, maximise
// them, type into them and read back what they show.
#pragma once

#include "common.h"
#include "support/xserver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace bench {

// Where a window's contents are on the screen.
struct area {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// 0xRRGGBB per pixel, row after row.
struct image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// A pixel of the screen as 0xRRGGBB, whatever the visual's masks.
std::uint32_t rgbof(const XImage* im, int x, int y);

// The window's contents on the screen, without the frame the window manager
// drew round it, cut to the screen; width 0 once the window has gone.
area areaof(Display* d, Window w);

class desktop {
public:
    // The screen as Xvfb takes it, e.g. "1920x1080x24".
    explicit desktop(const std::string& screen);
    ~desktop();
    desktop(const desktop&) = delete;
    desktop& operator=(const desktop&) = delete;

    const std::string& name() const { return server.display(); }
    Display* display() const { return connection; }

    // The top-level windows that the window manager manages, oldest first.
    std::vector<Window> clients() const;
    area where(Window w) const { return areaof(connection, w); }
    // As the window manager's maximise button does.
    void maximise(Window w) const;
    // Keys by their X names ("space", "m"), typed through the XTEST extension
    // into the window, which is raised and given the focus first.
    void type(Window w, const std::vector<std::string>& keys) const;
    // What the screen shows in the area.
    image grab(const area& a) const;

private:
    support::xserver server;
    Display* connection = nullptr;
};

}  // namespace bench
