#include "window.h"

#include "common.h"
#include "desktop.h"
#include "support/xserver.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

using namespace std::chrono_literals;

namespace bench {

namespace {

constexpr const char* screensize = "1280x1024x24";

// Windows go away while they are looked at, as the program ends.
int ignorexerrors(Display*, XErrorEvent*)
{
    return 0;
}

struct closedisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Only a window that is shown: SDL may make the window again for the
// renderer it picks.
Window findnamed(Display* d, Window under, const char* name)
{
    char* have = nullptr;
    if (XFetchName(d, under, &have) && have) {
        const bool named = std::string(have) == name;
        XFree(have);
        XWindowAttributes a;
        if (named && XGetWindowAttributes(d, under, &a) && a.map_state == IsViewable)
            return under;
    }
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(d, under, &root, &parent, &kids, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i)
            found = findnamed(d, kids[i], name);
        if (kids)
            XFree(kids);
    }
    return found;
}

void waitfor(const std::function<bool()>& done, const char* what)
{
    const auto deadline = clock::now() + 10s;
    while (!done()) {
        checkstop();
        if (clock::now() > deadline)
            throw std::runtime_error(std::string("window edition: ") + what + " not within 10 s");
        std::this_thread::sleep_for(10ms);
    }
}

// Into the window, which is given the focus first: the window manager may
// not have given it yet.
void press(Display* d, Window w, const std::string& display, const char* key)
{
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    child xdotool(spawn{{"xdotool", "key", key}, {"DISPLAY=" + display}, "", -1});
    if (xdotool.wait(5s) != support::exitstatus::exited(0))
        throw std::runtime_error(std::string("xdotool could not press ") + key);
}

// The colour the window shows, as the X server's pixel value; black is 0 on
// a true-colour screen.
unsigned long pixelat(Display* d, Window w)
{
    XImage* image = XGetImage(d, w, 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return ~0UL;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
}

struct frame {
    clock::time_point time;
    unsigned long pixel;
};

}  // namespace

std::optional<windowfigures> windowrun(std::size_t count, std::string& note)
{
    const std::string program = std::string(BUILD_DIR) + "/flarix-window";
    if (::access(program.c_str(), X_OK) != 0) {
        note = "not measured: build/flarix-window is not there (the window edition has not landed in this build)";
        return std::nullopt;
    }
    for (const char* tool : {"Xvfb", "openbox", "xdotool"}) {
        if (!onpath(tool)) {
            note = std::string("not measured: ") + tool + " is not installed";
            return std::nullopt;
        }
    }

    support::xserver x(screensize, true);
    std::unique_ptr<Display, closedisplay> display(XOpenDisplay(x.display().c_str()));
    if (!display)
        throw std::runtime_error("cannot open the X display " + x.display());
    Display* d = display.get();
    XSetErrorHandler(ignorexerrors);
    int damageevent = 0, damageerror = 0;
    if (!XDamageQueryExtension(d, &damageevent, &damageerror)) {
        note = "not measured: the X server has no Damage extension";
        return std::nullopt;
    }
    // On the virtual server whatever desktop the benchmark was started from.
    child app(spawn{{program}, {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"}, BUILD_DIR, -1});
    Window w = None;
    const auto shown = [&] { return (w = findnamed(d, DefaultRootWindow(d), "flarix")) != None; };
    waitfor(shown, "the window");
    // The help text drawn, and the window as it stays.
    std::this_thread::sleep_for(500ms);
    waitfor(shown, "the window");
    Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);

    windowfigures fig;
    fig.screen = screensize;
    std::vector<frame> frames;
    press(d, w, x.display(), "space");
    auto pressed = clock::now();
    int presses = 1;
    std::optional<clock::time_point> lit;  // the first lit frame
    std::size_t changes = 0;  // colour changes since the first dark frame measured
    double cpu0 = 0;
    clock::time_point t0;
    const auto deadline = clock::now() + std::chrono::milliseconds(long(3.0 * double(count) * 33 + 10000));
    while (changes < count + 1) {
        checkstop();
        if (clock::now() > deadline)
            throw std::runtime_error("window edition: " + std::to_string(changes) + " phases seen of " +
                                     std::to_string(count + 1));
        if (!lit && clock::now() > pressed + 3s && presses < 3) {
            press(d, w, x.display(), "space");
            pressed = clock::now();
            ++presses;
        }
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != damageevent + XDamageNotify)
            continue;
        const auto now = clock::now();
        XDamageSubtract(d, damage, None, None);
        const unsigned long pixel = pixelat(d, w);
        // The help text, the black fill, then the switch to full screen,
        // which the window manager answers with a resize and exposures.
        if (!lit && (now < pressed || pixel == 0))
            continue;
        if (!lit)
            lit = now;
        if (frames.empty() && (now < *lit + 500ms || pixel != 0))
            continue;
        if (frames.empty()) {
            t0 = now;
            cpu0 = cputime(app.pid());
        }
        if (!frames.empty() && pixel != frames.back().pixel)
            ++changes;
        frames.push_back({now, pixel});
    }
    fig.cpushare = (cputime(app.pid()) - cpu0) / (ms(frames.back().time - t0) / 1000);
    fig.peakmib = double(peakkib(app.pid())) / 1024.0;
    press(d, w, x.display(), "q");
    app.wait(5s);

    // Frames in pieces are one frame; a new colour is a new phase.
    unsigned inphase = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool same = i > 0 && frames[i].pixel == frames[i - 1].pixel;
        if (same && ms(frames[i].time - frames[i - 1].time) < 1)
            continue;
        if (!same) {
            if (i > 0)
                ++fig.framesperphase[inphase];
            fig.phases.push_back({frames[i].time, 33, frames[i].pixel != 0, "rate 30"});
            inphase = 0;
        }
        ++inphase;
    }
    fig.flashing = measure(fig.phases, "rate 30", count);
    for (std::size_t i = 0; i < fig.flashing.length.size(); ++i) {
        const long extra = std::lround(fig.flashing.length[i] / fig.flashing.expected[i]) - 1;
        if (extra > 0)
            fig.missed += std::size_t(extra);
    }
    return fig;
}

}  // namespace bench
