// The program's windows: one on every display, which show the same and
// change together. Mirrored displays, at the same place, share one. A
// display added while the program runs gets its window, and the window of
// one taken away goes with it.
#pragma once

#include "runtime/window/window.h"

#include <SDL.h>

#include <bitset>
#include <cstdint>
#include <functional>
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
    // Every window drawn first, then all presented one after another; where
    // the displays have frame clocks, by commit() and follow() instead.
    void fill(rgb c);
    void settitle(const char* title);
    // The first window's title, and every other window's as its frames give
    // it, where it follows the first's phases on a frame clock of its own.
    void settitles(const char* title, const std::function<std::string(const shownframes&)>& own);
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
    // The Wayland connection, or nullptr on another kind of display.
    wl_display* wayland() const { return shown.front().wayland(); }

    // The first display's frame clock, which the phases follow, where it has
    // one, from graphics start-up on.
    frameclock* frames() const { return shown.front().frames(); }
    // Handles what the compositor has sent for every window's clock.
    void dispatch();
    // Commits the colour of the phase under way on the first display.
    void commit();
    // Every other display with a clock is to show the phase that the first
    // presents at ns on its own refresh nearest to it, or the
    // first that a commit from now on reaches: nextcommit() is when the
    // first of those commits is due, commitdue() makes those due by now.
    void follow(std::int64_t ns, std::int64_t now);
    // Those of a slower refresh than the first display's, due just before
    // its commit at leadat, wait for it: a faster refresh has less of a
    // frame to spare.
    std::int64_t nextcommit(std::int64_t leadat) const;
    // How long before the first display's commit the others' may be due:
    // the longest of their refreshes.
    std::int64_t followlead() const;
    void commitdue(std::int64_t now);
    // The phases start afresh on every display (after a stop).
    void restartframes();
    // Whether the X window xid is one of the program's.
    bool owns(unsigned long xid) const;

private:
    // The areas of the displays, the primary one first.
    std::vector<SDL_Rect> areas() const;
    // A window for area, showing what the others show.
    void add(const SDL_Rect& area);
    // Under X, whether w is on the display, as far as the X server tells.
    bool onscreen(const window& w) const;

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
