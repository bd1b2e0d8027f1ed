// The SDL window: first the PC's text screen at a whole-number scale, then,
// from graphics start-up on, the whole desktop in one colour. Every frame is
// presented at the display's refresh; on Wayland, the frame clock says when
// it was, and a colour is committed when the phases' schedule says.
#pragma once

#include "runtime/common/driver.h"
#include "runtime/window/frameclock.h"

#include <SDL.h>

#include <bitset>
#include <cstdint>
#include <memory>

typedef struct _XDisplay Display;

namespace rt::win {

// SDL's video subsystem on a real display, for as long as this lives.
// Throws std::runtime_error where there is no graphical display to open.
class video {
public:
    video();
    ~video();
    video(const video&) = delete;
    video& operator=(const video&) = delete;
};

class window {
public:
    // Shows a blank text screen. Throws std::runtime_error where the window
    // cannot be made.
    window();

    // Text mode: the text screen's ARGB pixels, textscreen::width by height.
    void showtext(const std::uint32_t* pixels);
    // Graphics: full screen at the desktop's resolution, without the pointer,
    // with a window manager or without.
    void fullscreen();
    // Graphics: every pixel in c; with a frame clock, from commit() on.
    void fill(rgb c);
    void commit();
    // What the task bar and the task switcher show.
    void settitle(const char* title);
    // Shows again what was last shown, after the window was uncovered or
    // resized.
    void redraw();
    // Takes the window off the display, and the server has done so when this
    // returns; show() puts it back as it was.
    void hide();
    void show();
    // Returns once the display server has done everything asked of it.
    void sync();
    // The keys held down now, by the X server's key codes.
    std::bitset<256> heldkeys() const;

    // The X connection, or nullptr on another kind of display.
    Display* display() const { return xdisplay; }
    unsigned long xwindow() const { return xid; }
    // The Wayland connection, or nullptr on another kind of display.
    wl_display* wayland() const { return wldisplay; }
    // The display's frame clock from graphics start-up on, where it has one.
    frameclock* frames() const { return clock.get(); }

private:
    void cover();

    struct destroy {
        void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
        void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
        void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    };

    // Declared in the order they are made, so they are destroyed in reverse.
    std::unique_ptr<SDL_Window, destroy> sdlwindow;
    std::unique_ptr<SDL_Renderer, destroy> renderer;
    std::unique_ptr<SDL_Texture, destroy> texture;
    Display* xdisplay = nullptr;
    unsigned long xid = 0;
    wl_display* wldisplay = nullptr;
    wl_surface* wlsurface = nullptr;
    std::unique_ptr<frameclock> clock;
    bool graphics = false;
    rgb colour;
};

}  // namespace rt::win
