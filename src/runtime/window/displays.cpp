#include "runtime/window/displays.h"

#include "runtime/window/textscreen.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace rt::win {

namespace {

bool sameplace(const SDL_Rect& a, const SDL_Rect& b)
{
    return a.x == b.x && a.y == b.y;
}

bool same(const SDL_Rect& a, const SDL_Rect& b)
{
    return sameplace(a, b) && a.w == b.w && a.h == b.h;
}

// Adds area to list, where a display at the same place, which mirrors it,
// takes the larger of the two sizes.
void addarea(std::vector<SDL_Rect>& list, const SDL_Rect& area)
{
    if (area.w <= 0 || area.h <= 0)
        return;
    for (SDL_Rect& r : list) {
        if (sameplace(r, area)) {
            r.w = std::max(r.w, area.w);
            r.h = std::max(r.h, area.h);
            return;
        }
    }
    list.push_back(area);
}

SDL_Rect firstdisplay()
{
    SDL_Rect r{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0)
        r = {0, 0, 640, 480};
    return r;
}

}  // namespace

displays::displays()
{
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0) {
        // The compositor places a window where it likes, several of them
        // side by side: with several displays, each window is put full
        // screen on its own at once.
        pinned = SDL_GetNumVideoDisplays() > 1;
        refit();
        if (shown.empty())
            add(firstdisplay());
        return;
    }
    // The first window is made where SDL sees a display, and gives the X
    // connection that the monitors are asked about.
    shown.emplace_back(firstdisplay(), false);
    xdisplay = shown.front().display();
    int error = 0;
    int major = 0;
    int minor = 0;
    if (xdisplay && XRRQueryExtension(xdisplay, &randrevent, &error) && XRRQueryVersion(xdisplay, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        // SDL listens for outputs that come and go; the mask replaces its
        // own, which is kept in it.
        XRRSelectInput(xdisplay, DefaultRootWindow(xdisplay),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        randrevent = -1;
    }
    refit();
}

std::vector<SDL_Rect> displays::areas() const
{
    std::vector<SDL_Rect> list;
    if (randrevent >= 0) {
        // The monitors that show something now, as RandR has them: SDL's
        // list keeps an output switched off, and misses one set up since it
        // was last probed.
        int n = 0;
        if (XRRMonitorInfo* m = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &n)) {
            std::stable_partition(m, m + n, [](const XRRMonitorInfo& i) { return i.primary; });
            for (int i = 0; i < n; ++i)
                addarea(list, {m[i].x, m[i].y, m[i].width, m[i].height});
            XRRFreeMonitors(m);
        }
        if (list.empty())
            addarea(list, {0, 0, DisplayWidth(xdisplay, DefaultScreen(xdisplay)),
                           DisplayHeight(xdisplay, DefaultScreen(xdisplay))});
        return list;
    }
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0)
            addarea(list, r);
    }
    // A compositor has no first display and lists its outputs in an order of
    // its own: the leftmost one comes first, and its window leads.
    std::stable_sort(list.begin(), list.end(),
                     [](const SDL_Rect& a, const SDL_Rect& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return list;
}

bool displays::changes(const SDL_Event& e) const
{
    if (e.type == SDL_DISPLAYEVENT)
        return true;
    if (e.type != SDL_SYSWMEVENT || randrevent < 0 || e.syswm.msg->subsystem != SDL_SYSWM_X11)
        return false;
    const int type = e.syswm.msg->msg.x11.event.type;
    return type == randrevent + RRScreenChangeNotify || type == randrevent + RRNotify;
}

void displays::refit()
{
    const std::vector<SDL_Rect> now = areas();
    if (now.empty())
        return;
    for (const SDL_Rect& a : now)
        if (std::none_of(shown.begin(), shown.end(), [&](const window& w) { return same(w.area(), a); }))
            add(a);
    const auto gone = std::remove_if(shown.begin(), shown.end(), [&](const window& w) {
        return std::none_of(now.begin(), now.end(), [&](const SDL_Rect& a) { return same(w.area(), a); });
    });
    if (gone == shown.end())
        return;
    shown.erase(gone, shown.end());
    if (!graphics)
        return;
    if (xdisplay) {
        // A window manager may first move the window of a display that went
        // onto another display, and under SDL 3 the window full screen there
        // is then found minimized.
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!onscreen(shown[i]))
                shown[i].show(i == 0);
        // The keyboard may have gone with a window.
        shown.front().fullscreen(true);
        return;
    }
    // A compositor gives a display that has gone what the display showed,
    // in place of the window that is to show the phases there.
    for (window& w : shown)
        w.fullscreenagain();
}

bool displays::onscreen(const window& w) const
{
    XWindowAttributes a;
    return !XGetWindowAttributes(xdisplay, w.xwindow(), &a) || a.map_state != IsUnmapped;
}

void displays::add(const SDL_Rect& area)
{
    window& w = shown.emplace_back(area, pinned);
    w.settitle(title.c_str());
    if (graphics) {
        w.fullscreen(true);
        w.paint(colour);
        w.present();
    } else if (!text.empty()) {
        w.showtext(text.data());
    }
}

void displays::showtext(const std::uint32_t* pixels)
{
    text.assign(pixels, pixels + std::size_t(textscreen::width) * textscreen::height);
    for (window& w : shown)
        w.showtext(pixels);
}

void displays::fullscreen()
{
    graphics = true;
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i].fullscreen(i == 0);
}

void displays::fill(rgb c)
{
    colour = c;
    if (frames())
        return;
    for (window& w : shown)
        w.paint(c);
    for (window& w : shown)
        w.present();
}

void displays::settitle(const char* t)
{
    title = t;
    for (window& w : shown)
        w.settitle(t);
}

void displays::settitles(const char* t, const std::function<std::string(const shownframes&)>& own)
{
    title = t;
    shown.front().settitle(t);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        window& w = shown[i];
        w.settitle(w.frames() && frames()
                       ? own(followingframes(frames()->schedule().frames(), w.frames()->schedule().period())).c_str()
                       : t);
    }
}

void displays::dispatch()
{
    for (window& w : shown)
        if (frameclock* clock = w.frames())
            clock->dispatch();
}

void displays::commit()
{
    shown.front().paint(colour);
    shown.front().present();
}

void displays::follow(std::int64_t ns, std::int64_t now)
{
    for (std::size_t i = 1; i < shown.size(); ++i) {
        window& w = shown[i];
        if (frameclock* clock = w.frames()) {
            const frameschedule& grid = clock->schedule();
            // Half a frame before it is presented, as on the first display.
            const std::int64_t half = std::llround(grid.period() / 2);
            w.commitat(w.follower().place(ns, grid, now + half) - half, colour);
        }
    }
}

std::int64_t displays::followlead() const
{
    double longest = 0;
    for (std::size_t i = 1; i < shown.size(); ++i)
        if (const frameclock* clock = shown[i].frames())
            longest = std::max(longest, clock->schedule().period());
    return std::llround(longest);
}

std::int64_t displays::nextcommit(std::int64_t leadat) const
{
    // About what a commit takes, the drawing and the buffer's copy.
    constexpr std::int64_t aheadns = 2'000'000;
    const double leading = frames() ? frames()->schedule().period() : 0;
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (const window& w : shown) {
        std::int64_t at = w.nextcommit();
        if (at < leadat && leadat - at < aheadns && w.frames() && w.frames()->schedule().period() > leading)
            at = leadat;
        first = std::min(first, at);
    }
    return first;
}

void displays::commitdue(std::int64_t now)
{
    for (window& w : shown)
        w.commitdue(now);
}

void displays::restartframes()
{
    if (frameclock* clock = frames())
        clock->schedule().restart();
    for (window& w : shown)
        w.forgetcommits();
}

void displays::redraw(Uint32 id)
{
    for (window& w : shown)
        if (w.id() == id)
            w.redraw();
}

void displays::hide()
{
    for (window& w : shown)
        w.hide();
    sync();
}

void displays::show()
{
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i].show(i == 0);
}

void displays::sync()
{
    if (xdisplay)
        XSync(xdisplay, False);
}

std::bitset<256> displays::heldkeys() const
{
    std::bitset<256> held;
    char keys[32] = {};
    if (xdisplay)
        XQueryKeymap(xdisplay, keys);
    for (std::size_t i = 0; i < held.size(); ++i)
        held[i] = (keys[i / 8] >> (i % 8) & 1) != 0;
    return held;
}

bool displays::owns(unsigned long xid) const
{
    return std::any_of(shown.begin(), shown.end(), [&](const window& w) { return w.xwindow() == xid; });
}

}  // namespace rt::win
