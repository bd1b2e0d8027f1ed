#include "runtime/window/window.h"

#include "runtime/window/textscreen.h"
#include "runtime/common/quietstderr.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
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

// The largest whole multiple of the text screen that fits area's width and
// four fifths of its height, leaving room for the window's frame and the
// desktop's panels.
int textscale(const SDL_Rect& area)
{
    return std::max(1, std::min(area.w / textscreen::width, area.h * 4 / 5 / textscreen::height));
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

// Asks the window manager to put w full screen on the monitor it is on.
void askfullscreen(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    e.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The pixel value of c in a TrueColor visual of depth bits, opaque where it
// has bits for alpha.
unsigned long xpixel(unsigned long red, unsigned long green, unsigned long blue, int depth, rgb c)
{
    const auto part = [](unsigned long mask, unsigned char value) {
        const unsigned long low = mask & ~(mask - 1);
        return (value * (mask / low) / 255 * low) & mask;
    };
    const unsigned long all = depth >= 32 ? 0xffffffffUL : (1UL << depth) - 1;
    return part(red, c.r) | part(green, c.g) | part(blue, c.b) | (all & ~(red | green | blue));
}

}  // namespace

video::video()
{
    // The run-time handles the terminating signals itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // With a window on every display, the keyboard goes to one of them.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    quietstderr quiet;
    // sway puts every window of Xwayland on the focused output, and gives
    // X no frame clock: there, unless the user chose a driver, SDL speaks
    // Wayland, falling back on its own choice if it cannot.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool sway = !(asked && *asked) && SDL_getenv("SWAYSOCK") && SDL_getenv("WAYLAND_DISPLAY");
    if (sway)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (!sway)
            throw nodisplay(SDL_GetError());
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            throw nodisplay(SDL_GetError());
    }
    // SDL falls back on drivers that draw into memory; only a user who asks
    // for one by name gets it.
    const char* name = SDL_GetCurrentVideoDriver();
    if ((std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0) && !(asked && *asked)) {
        SDL_Quit();
        throw nodisplay("no X11 or Wayland display");
    }
}

video::~video()
{
    SDL_Quit();
}

window::window(const SDL_Rect& area, bool pinned) : bounds(area)
{
    quietstderr quiet;
    const int scale = textscale(area);
    const int w = textscreen::width * scale;
    const int h = textscreen::height * scale;
    // Under X, shown only once the renderer is made: SDL 3 makes the window
    // anew for its renderer, and one shown before would come and go, with
    // the keyboard given to it. A compositor's window is shown as made, so
    // that its surface is the one the frame clock follows.
    const bool x11 = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
    sdlwindow.reset(SDL_CreateWindow("flarix", area.x + std::max(0, (area.w - w) / 2),
                                   area.y + std::max(0, (area.h - h) / 2), w, h,
                                   (x11 ? SDL_WINDOW_HIDDEN : 0) | SDL_WINDOW_RESIZABLE |
                                       (pinned ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0)));
    if (!sdlwindow)
        throw nodisplay(SDL_GetError());
    renderer.reset(SDL_CreateRenderer(sdlwindow.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer)
        throw nodisplay(SDL_GetError());
    // Where the driver has no vsync (software GL's swap interval stays 0),
    // SDL sleeps at every present to a grid of its own at the display's
    // refresh, tied to nothing on it: with a window on every display, each
    // present would wait for another grid, and the displays would change
    // frames apart.
    // On Wayland, SDL's vsync waits at every present for a frame callback of
    // its own, up to a second for a window that the compositor shows no
    // frame of yet, as one just made for a display; the text screen needs
    // no vsync, and graphics follows the output's frame clock.
    if ((SDL_GL_GetCurrentContext() && SDL_GL_GetSwapInterval() == 0) ||
        std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0)
        SDL_RenderSetVSync(renderer.get(), 0);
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
    if (x11)
        SDL_ShowWindow(sdlwindow.get());
    redraw();
}

void window::showtext(const std::uint32_t* pixels)
{
    SDL_UpdateTexture(texture.get(), nullptr, pixels, textscreen::width * int(sizeof *pixels));
    redraw();
}

void window::fullscreen(bool focus)
{
    graphics = true;
    SDL_RenderSetLogicalSize(renderer.get(), 0, 0);
    SDL_ShowCursor(SDL_DISABLE);
    if (!xdisplay) {
        // The compositor puts it full screen on the output that SDL finds at
        // its place.
        SDL_SetWindowPosition(sdlwindow.get(), bounds.x, bounds.y);
        SDL_SetWindowFullscreen(sdlwindow.get(), SDL_WINDOW_FULLSCREEN_DESKTOP);
        // The compositor's clock.
        if (wldisplay) {
            SDL_DisplayMode mode;
            const int hertz = SDL_GetWindowDisplayMode(sdlwindow.get(), &mode) == 0 && mode.refresh_rate > 0
                                  ? mode.refresh_rate
                                  : 60;
            clock = std::make_unique<frameclock>(wldisplay, wlsurface, 1e9 / hertz);
            fills = std::make_unique<colourbuffers>(wldisplay);
        }
        return;
    }
    XWindowAttributes a;
    // SDL gives a window of a DirectColor visual a colour map of straight
    // ramps, so that its pixels make colours as TrueColor's do.
    if (XGetWindowAttributes(xdisplay, xid, &a) &&
        (a.visual->c_class == TrueColor || a.visual->c_class == DirectColor)) {
        xvisual = {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask, a.depth};
        xfill = true;
    }
    // Not through SDL, which keeps one full-screen window to each display of
    // its own list and minimizes any other; that list misses RandR outputs
    // that nobody has probed since they were set up, and keeps those
    // switched off.
    if (managed(xdisplay))
        askfullscreen(xdisplay, xid);
    else
        cover(focus);
}

void window::cover(bool focus)
{
    // Without a window manager nobody acts on the request: the window takes
    // its display's area itself, and the keyboard with it.
    unchecked(xdisplay, [&] {
        XMoveResizeWindow(xdisplay, xid, bounds.x, bounds.y, unsigned(bounds.w), unsigned(bounds.h));
        XRaiseWindow(xdisplay, xid);
        if (focus)
            XSetInputFocus(xdisplay, xid, RevertToParent, CurrentTime);
    });
}

void window::hide()
{
    // Straight off the display: SDL would make the window small first, and
    // show it so for a moment in the colour of the phase.
    if (xdisplay)
        XWithdrawWindow(xdisplay, xid, DefaultScreen(xdisplay));
    else
        SDL_HideWindow(sdlwindow.get());
}

void window::show(bool focus)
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
    XSync(xdisplay, False);
    if (graphics && !managed(xdisplay))
        cover(focus);
    redraw();
}

void window::fullscreenagain()
{
    SDL_SetWindowFullscreen(sdlwindow.get(), 0);
    SDL_SetWindowFullscreen(sdlwindow.get(), SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void window::paint(rgb c)
{
    colour = c;
    if (fills || xfill)
        return;
    SDL_SetRenderDrawColor(renderer.get(), c.r, c.g, c.b, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer.get());
}

void window::present()
{
    if (clock)
        clock->beforecommit();
    commitframe();
}

void window::commitframe()
{
    if (xfill) {
        // The X server fills the window with its background itself: software
        // GL would fill an image of the whole window and send it over.
        XSetWindowBackground(xdisplay, xid, xpixel(xvisual.red, xvisual.green, xvisual.blue, xvisual.depth, colour));
        XClearWindow(xdisplay, xid);
        XFlush(xdisplay);
        return;
    }
    // The size that the renderer's own buffers would have, which follows the
    // compositor's.
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer.get(), &w, &h);
    if (fills && fills->attach(wlsurface, colour, w, h)) {
        wl_surface_commit(wlsurface);
        wl_display_flush(wldisplay);
        return;
    }
    if (fills) {
        // Drawn after all.
        fills.reset();
        paint(colour);
    }
    SDL_RenderPresent(renderer.get());
}

void window::commitat(std::int64_t ns, rgb c)
{
    commits.push_back({ns, c});
}

std::int64_t window::nextcommit() const
{
    return commits.empty() ? std::numeric_limits<std::int64_t>::max() : commits.front().at;
}

void window::commitdue(std::int64_t now)
{
    while (!commits.empty() && commits.front().at <= now) {
        paint(commits.front().colour);
        present();
        commits.pop_front();
    }
}

void window::forgetcommits()
{
    commits.clear();
    follows.restart();
}

void window::settitle(const char* title)
{
    SDL_SetWindowTitle(sdlwindow.get(), title);
}

void window::redraw()
{
    SDL_Renderer* r = renderer.get();
    if (graphics) {
        paint(colour);
        commitframe();
        return;
    }
    SDL_SetRenderDrawColor(r, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(r);
    SDL_RenderCopy(r, texture.get(), nullptr, nullptr);
    SDL_RenderPresent(r);
}

}  // namespace rt::win
