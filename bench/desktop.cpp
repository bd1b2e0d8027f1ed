/*
 * Runs an X server, keeps one Xlib connection to it and uses that to list, maximise, type into and
 * read back windows. A caller takes a window from clients, turns it into a visible area with
 * where, and passes that area to grab, which reads from the root window and so gets whatever is on
 * top there. Since windows can vanish between these calls, X errors are ignored and each call's
 * return value decides what happens. Key presses go through xdotool, a separate client of the same
 * server.
 */
#include "desktop.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;

namespace bench {

namespace {

// Windows go away while they are looked at, as their programs end.
int ignorexerrors(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the whole process; with this one the failed call just
    // reports failure to its caller.
    return 0;
}

int shift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Scales one colour channel to 0-255 whatever its width: for mask 0xf800 the shift is 11 and top
// is 31, so a channel value of 16 gives 16 * 255 / 31 = 131. An empty mask gives 0, which also
// avoids dividing by zero.
std::uint32_t component(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    const unsigned long v = (pixel & mask) >> shift(mask);
    const unsigned long top = mask >> shift(mask);
    return std::uint32_t(top == 255 ? v : v * 255 / top);
}

}  // namespace

std::uint32_t rgbof(const XImage* im, int x, int y)
{
    const unsigned long p = XGetPixel(const_cast<XImage*>(im), x, y);
    return component(p, im->red_mask) << 16 | component(p, im->green_mask) << 8 | component(p, im->blue_mask);
}

desktop::desktop(const std::string& screen) : server(screen, true)
{
    // The server member is constructed before this body runs and destroyed after the destructor's,
    // so the connection never outlives it.
    connection = XOpenDisplay(name().c_str());
    if (!connection)
        throw std::runtime_error("cannot open the X display " + name());
    XSetErrorHandler(ignorexerrors);
}

desktop::~desktop()
{
    XCloseDisplay(connection);
}

std::vector<Window> desktop::clients() const
{
    std::vector<Window> found;
    Atom list = XInternAtom(connection, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long items, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), list, 0, 1024, False, XA_WINDOW, &type, &format,
                           &items, &left, &data) == Success &&
        data && format == 32) {
        // Xlib hands over format 32 items as longs, 8 bytes each on 64-bit Linux, not as 32-bit
        // integers.
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(connection, Window(windows[i]), &a) && a.map_state == IsViewable)
                found.push_back(Window(windows[i]));
        }
    }
    if (data)
        XFree(data);
    return found;
}

area areaof(Display* d, Window w)
{
    XWindowAttributes a;
    Window under;
    area r;
    if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &under))
        return {};
    const int sw = DisplayWidth(d, DefaultScreen(d));
    const int sh = DisplayHeight(d, DefaultScreen(d));
    // The far edges are worked out before x and y are raised to 0: a window at x = -10 with width
    // 100 ends at 90, and so keeps a width of 90. One wholly off the screen gets 0.
    const int right = std::min(r.x + a.width, sw), bottom = std::min(r.y + a.height, sh);
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    r.width = std::max(0, right - r.x);
    r.height = std::max(0, bottom - r.y);
    return r;
}

void desktop::maximise(Window w) const
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(connection, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = long(XInternAtom(connection, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = long(XInternAtom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;  // asked for by a program the user runs
    // A request to the window manager goes to the root window with these two masks, not to the
    // window itself.
    XSendEvent(connection, DefaultRootWindow(connection), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(connection);
}

void desktop::type(Window w, const std::vector<std::string>& keys) const
{
    XRaiseWindow(connection, w);
    XSetInputFocus(connection, w, RevertToParent, CurrentTime);
    // Waits until the server has handled the raise and the focus; xdotool's keys come over another
    // connection and could otherwise overtake them.
    XSync(connection, False);
    std::vector<std::string> argv{"xdotool", "key", "--delay", "15"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    child xdotool(spawn{argv, {"DISPLAY=" + name()}, "", -1});
    if (xdotool.wait(10s) != support::exitstatus::exited(0))
        throw std::runtime_error("xdotool could not type into the window");
}

image desktop::grab(const area& a) const
{
    image out;
    if (a.width <= 0 || a.height <= 0)
        return out;
    XImage* im = XGetImage(connection, DefaultRootWindow(connection), a.x, a.y, unsigned(a.width), unsigned(a.height),
                           AllPlanes, ZPixmap);
    // The size is still 0 here, so a failed grab looks the same as an empty area.
    if (!im)
        return out;
    out.width = a.width;
    out.height = a.height;
    out.pixels.resize(std::size_t(a.width) * std::size_t(a.height));
    // With this layout a pixel in memory is already 0xRRGGBB in a little-endian word, so whole
    // rows can be copied; other layouts go through rgbof pixel by pixel.
    const bool plain = im->bits_per_pixel == 32 && im->red_mask == 0xff0000 && im->green_mask == 0xff00 &&
                       im->blue_mask == 0xff && im->byte_order == LSBFirst;
    for (int y = 0; y < a.height; ++y) {
        std::uint32_t* row = out.pixels.data() + std::size_t(y) * std::size_t(a.width);
        if (plain) {
            std::memcpy(row, im->data + std::ptrdiff_t(y) * im->bytes_per_line, std::size_t(a.width) * 4);
            // The top byte belongs to no colour mask and may hold anything; cleared, equal colours
            // compare equal.
            for (int x = 0; x < a.width; ++x)
                row[x] &= 0xffffff;
        } else {
            for (int x = 0; x < a.width; ++x)
                row[x] = rgbof(im, x, y);
        }
    }
    XDestroyImage(im);
    return out;
}

}  // namespace bench
