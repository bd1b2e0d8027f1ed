// One SDL window on one display: first the PC's text screen at a
// whole-number scale, then, from graphics start-up on, the whole display in
// one colour. Every frame is presented at the display's refresh; on Wayland,
// the frame clock says when it was.
#pragma once

#include "runtime/common/driver.h"
#include "runtime/window/colourbuffers.h"
#include "runtime/window/frameclock.h"

#include <SDL.h>

#include <cstdint>
#include <deque>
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
    // Shows a blank text screen in the middle of area, the bounds of a
    // display, in a window of its size or, pinned, full screen on that
    // display. Throws std::runtime_error where the window cannot be made.
    window(const SDL_Rect& area, bool pinned);

    // Text mode: the text screen's ARGB pixels, textscreen::width by height.
    void showtext(const std::uint32_t* pixels);
    // Graphics: its display's whole area, without the pointer, with a window
    // manager or without; focus: and the keyboard with it, where nobody
    // else hands it out. On Wayland, from then on with the output's frame
    // clock.
    void fullscreen(bool focus);
    // Graphics: every pixel in c, drawn; present() puts it on the display,
    // which the frame clock hears of. On Wayland, nothing is drawn: a
    // buffer in c is committed; under X, the server fills the window.
    void paint(rgb c);
    void present();
    // What the task bar and the task switcher show.
    void settitle(const char* title);
    // Shows again what was last shown, after the window was uncovered or
    // resized.
    void redraw();
    // Asks for the window to be taken off the display; show() puts it back
    // as it was.
    void hide();
    void show(bool focus);
    // On Wayland, full screen from graphics start-up on: asks for it anew,
    // so that the compositor shows the window on its output again, with
    // what it last committed.
    void fullscreenagain();

    const SDL_Rect& area() const { return bounds; }
    Uint32 id() const { return SDL_GetWindowID(sdlwindow.get()); }
    // The X connection, or nullptr on another kind of display.
    Display* display() const { return xdisplay; }
    unsigned long xwindow() const { return xid; }
    // The Wayland connection, or nullptr on another kind of display.
    wl_display* wayland() const { return wldisplay; }
    // The display's frame clock from graphics start-up on, where it has one.
    frameclock* frames() const { return clock.get(); }
    // With a frame clock, on a display that follows another's phases: c is
    // committed once ns has come, by commitdue(), in the order asked.
    void commitat(std::int64_t ns, rgb c);
    // When the first commit asked for is due; INT64_MAX where none is.
    std::int64_t nextcommit() const;
    void commitdue(std::int64_t now);
    void forgetcommits();
    framefollower& follower() { return follows; }

private:
    void cover(bool focus);
    // Puts what was painted on the display.
    void commitframe();

    struct destroy {
        void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
        void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
        void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    };

    // Declared in the order they are made, so they are destroyed in reverse.
    std::unique_ptr<SDL_Window, destroy> sdlwindow;
    std::unique_ptr<SDL_Renderer, destroy> renderer;
    std::unique_ptr<SDL_Texture, destroy> texture;
    SDL_Rect bounds;
    Display* xdisplay = nullptr;
    unsigned long xid = 0;
    wl_display* wldisplay = nullptr;
    wl_surface* wlsurface = nullptr;
    std::unique_ptr<frameclock> clock;
    std::unique_ptr<colourbuffers> fills;
    // Under X in graphics, where the window's pixels are made as TrueColor's,
    // the server fills it with a colour of its own: the visual's masks.
    struct truecolour {
        unsigned long red = 0, green = 0, blue = 0;
        int depth = 0;
    };
    bool xfill = false;
    truecolour xvisual;
    framefollower follows;
    struct due {
        std::int64_t at;
        rgb colour;
    };
    std::deque<due> commits;
    bool graphics = false;
    rgb colour;
};

}  // namespace rt::win
