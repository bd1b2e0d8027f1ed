// The program's windows: one on every display, which show the same and
// change together. Mirrored displays, at the same place, share one. A
// display added while the program runs gets its window, and the window of
// one taken away goes with it.
#pragma once

#include "runtime/window/window.h"

#include <SDL.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace rt::win {

class displays {
public:
    // A blank text screen on every display. Throws std::runtime_error where
    // a window cannot be made.
    displays();

    // As window's, for every window.
    void showtext(const std::uint32_t* pixels);
    void fullscreen();
    // Every window drawn first, then all presented one after another.
    void fill(rgb c);
    void settitle(const char* title);
    // The window of SDL's window id, after it was uncovered or resized.
    void redraw(Uint32 id);
    // Every window off the display, and the server has done so when this
    // returns; show() puts them back as they were.
    void hide();
    void show();
    // Returns once the display server has done everything asked of it.
    void sync();
    // The keys held down now, by the X server's key codes.
    std::bitset<256> heldkeys() const;

    // Whether e tells that displays were added, taken away or moved; then
    // refit() gives every display its window again.
    bool changes(const SDL_Event& e) const;
    void refit();

    // The X connection, or nullptr on another kind of display.
    Display* display() const { return xdisplay; }
    // Whether the X window xid is one of the program's.
    bool owns(unsigned long xid) const;

private:
    // The areas of the displays, the primary one first.
    std::vector<SDL_Rect> areas() const;
    // A window for area, showing what the others show.
    void add(const SDL_Rect& area);

    std::vector<window> shown;
    // Windows full screen from the start, the text screen in the middle.
    bool pinned = false;
    Display* xdisplay = nullptr;
    int randrevent = -1;  // the RandR extension's first event, or -1
    bool graphics = false;
    rgb colour;
    std::string title = "flarix";
    std::vector<std::uint32_t> text;
};

}  // namespace rt::win
