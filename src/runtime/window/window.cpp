#include "runtime/window/window.h"

#include "runtime/window/textscreen.h"
#include "runtime/common/quietstderr.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace rt::win {

namespace {

std::runtime_error nodisplay(const std::string& why)
{
    return std::runtime_error("no graphical display to open (" + why + ")");
}

// The largest whole multiple of the text screen that fits the desktop's
// width and four fifths of its height, leaving room for the window's frame
// and the desktop's panels.
int textscale()
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0)
        return 1;
    return std::max(1, std::min(r.w / textscreen::width, r.h * 4 / 5 / textscreen::height));
}

// Runs f with X errors ignored: for requests that may fail on a display that
// is not as expected, where the program's handler would end it.
template <typename F>
void unchecked(Display* d, F f)
{
    XSync(d, False);
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    f();
    XSync(d, False);
    XSetErrorHandler(old);
}

// The window that window w names as the window manager's own, or None.
Window checkwindow(Display* d, Window w)
{
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Window found = None;
    unchecked(d, [&] {
        Atom type;
        int format;
        unsigned long items;
        unsigned long after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
                Success &&
            type == XA_WINDOW && format == 32 && items == 1)
            found = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
    });
    return found;
}

// A window manager that makes windows full screen when they ask: it names
// a window of its own on the root window, which names itself as well.
bool managed(Display* d)
{
    const Window own = checkwindow(d, DefaultRootWindow(d));
    return own != None && checkwindow(d, own) == own;
}

}  // namespace

video::video()
{
    // The run-time handles the terminating signals itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    quietstderr quiet;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        throw nodisplay(SDL_GetError());
    // SDL falls back on drivers that draw into memory; only a user who asks
    // for one by name gets it.
    const char* name = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if ((std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0) && !(asked && *asked)) {
        SDL_Quit();
        throw nodisplay("no X11 or Wayland display");
    }
}

video::~video()
{
    SDL_Quit();
}

window::window()
{
    quietstderr quiet;
    const int scale = textscale();
    sdlwindow.reset(SDL_CreateWindow("flarix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   textscreen::width * scale, textscreen::height * scale,
                                   SDL_WINDOW_RESIZABLE));
    if (!sdlwindow)
        throw nodisplay(SDL_GetError());
    renderer.reset(SDL_CreateRenderer(sdlwindow.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer)
        throw nodisplay(SDL_GetError());
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  textscreen::width, textscreen::height));
    if (!texture)
        throw nodisplay(SDL_GetError());
    const std::vector<std::uint32_t> blank(textscreen::width * textscreen::height, backcolour);
    SDL_UpdateTexture(texture.get(), nullptr, blank.data(), textscreen::width * int(sizeof blank[0]));
    // A resized window shows the screen at the largest whole multiple that
    // fits, so every dot of the font stays square and sharp.
    SDL_RenderSetLogicalSize(renderer.get(), textscreen::width, textscreen::height);
    SDL_RenderSetIntegerScale(renderer.get(), SDL_TRUE);
    SDL_StartTextInput();
    // The X server's key events as well, which name the key by its code.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdlwindow.get(), &info) && info.subsystem == SDL_SYSWM_X11) {
        xdisplay = info.info.x11.display;
        xid = info.info.x11.window;
    } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
        wldisplay = info.info.wl.display;
        wlsurface = info.info.wl.surface;
    }
    redraw();
}

void window::showtext(const std::uint32_t* pixels)
{
    SDL_UpdateTexture(texture.get(), nullptr, pixels, textscreen::width * int(sizeof *pixels));
    redraw();
}

void window::fullscreen()
{
    graphics = true;
    SDL_RenderSetLogicalSize(renderer.get(), 0, 0);
    SDL_SetWindowFullscreen(sdlwindow.get(), SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(SDL_DISABLE);
    cover();
    // The compositor's clock, and no vsync of SDL's, whose waits for a frame
    // callback of its own would hold up a commit made on time.
    if (wldisplay) {
        SDL_DisplayMode mode;
        const int hertz = SDL_GetWindowDisplayMode(sdlwindow.get(), &mode) == 0 && mode.refresh_rate > 0
                              ? mode.refresh_rate
                              : 60;
        clock = std::make_unique<frameclock>(wldisplay, wlsurface, 1e9 / hertz);
        SDL_RenderSetVSync(renderer.get(), 0);
    }
}

void window::cover()
{
    // Without a window manager nobody acts on SDL's request: the window
    // takes the whole display itself, and the keyboard with it.
    if (!xdisplay || managed(xdisplay))
        return;
    SDL_Rect r;
    if (SDL_GetDisplayBounds(0, &r) != 0)
        return;
    unchecked(xdisplay, [&] {
        XMoveResizeWindow(xdisplay, xid, r.x, r.y, unsigned(r.w), unsigned(r.h));
        XRaiseWindow(xdisplay, xid);
        XSetInputFocus(xdisplay, xid, RevertToParent, CurrentTime);
    });
}

void window::hide()
{
    if (!xdisplay) {
        SDL_HideWindow(sdlwindow.get());
        return;
    }
    // Straight off the display: SDL would make the window small first, and
    // show it so for a moment in the colour of the phase.
    XWithdrawWindow(xdisplay, xid, DefaultScreen(xdisplay));
    sync();
    // SDL leaves full screen when it learns of the unmapping; it does so now,
    // while that changes nothing on the display.
    SDL_PumpEvents();
}

void window::show()
{
    if (!xdisplay) {
        SDL_ShowWindow(sdlwindow.get());
        redraw();
        return;
    }
    // A window manager reads the state as it maps the window, and puts it
    // on the display full screen at once.
    if (graphics) {
        Atom state = XInternAtom(xdisplay, "_NET_WM_STATE", False);
        Atom full = XInternAtom(xdisplay, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(xdisplay, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&full), 1);
    }
    XMapRaised(xdisplay, xid);
    sync();
    if (graphics)
        cover();
    redraw();
}

void window::sync()
{
    if (xdisplay)
        XSync(xdisplay, False);
}

std::bitset<256> window::heldkeys() const
{
    std::bitset<256> held;
    char keys[32] = {};
    if (xdisplay)
        XQueryKeymap(xdisplay, keys);
    for (std::size_t i = 0; i < held.size(); ++i)
        held[i] = (keys[i / 8] >> (i % 8) & 1) != 0;
    return held;
}

void window::fill(rgb c)
{
    colour = c;
    if (!clock)
        redraw();
}

void window::commit()
{
    if (clock)
        clock->beforecommit();
    redraw();
}

void window::settitle(const char* title)
{
    SDL_SetWindowTitle(sdlwindow.get(), title);
}

void window::redraw()
{
    SDL_Renderer* r = renderer.get();
    if (graphics) {
        SDL_SetRenderDrawColor(r, colour.r, colour.g, colour.b, SDL_ALPHA_OPAQUE);
        SDL_RenderClear(r);
    } else {
        SDL_SetRenderDrawColor(r, 0, 0, 0, SDL_ALPHA_OPAQUE);
        SDL_RenderClear(r);
        SDL_RenderCopy(r, texture.get(), nullptr, nullptr);
    }
    SDL_RenderPresent(r);
}

}  // namespace rt::win
