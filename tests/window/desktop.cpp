/*
 * Steers and inspects an X display for tests, partly through Xlib and partly through shell tools
 * such as xdotool, xwd and xwininfo. Each call opens its own connection or process, so nothing on
 * the client side carries over from one call to the next. Window ids travel as strings from the
 * searches by name to the calls that capture, measure, focus or close a window. Captures pass from
 * the shell's output through the PPM parser into an image of packed RGB bytes. Most failures
 * surface as std::runtime_error.
 */
#include "desktop.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Rows lie end to end without padding, three bytes a pixel: at width 10, pixel (2, 1) starts at
// byte 3 * (10 + 2) = 36. Nothing checks the range, so x and y must lie inside the image.
std::uint32_t image::at(int x, int y) const
{
    const std::uint8_t* p = rgb.data() + 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

std::optional<std::uint32_t> image::uniform() const
{
    if (rgb.empty())
        return std::nullopt;
    // Comparing with the first pixel is enough, so the scan starts at the second and stops at the
    // first difference.
    for (std::size_t i = 3; i < rgb.size(); i += 3)
        if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2])
            return std::nullopt;
    return at(0, 0);
}

std::string shelloutput(const std::string& command)
{
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int raw = pclose(f);
    // A command killed by a signal counts as failed too, as does one that timeout cuts off, which
    // exits with 124.
    if (raw == -1 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

desktop::desktop(int width, int height, const std::string& folder, bool managed)
    : server(std::to_string(width) + "x" + std::to_string(height) + "x24", managed, folder)
{
}

desktop::desktop(const std::vector<support::monitor>& monitors, const std::string& folder, bool managed)
    : server(monitors, managed, folder)
{
}

void desktop::paintroot(std::uint32_t rgb) const
{
    Display* d = XOpenDisplay(display().c_str());
    if (!d)
        throw std::runtime_error("cannot open display " + display());
    XColor c{};
    // Xlib takes 16 bits a channel; times 0x101 repeats the byte, so 0xFF becomes 0xFFFF and 0x80
    // becomes 0x8080.
    c.red = std::uint16_t((rgb >> 16 & 0xFF) * 0x101);
    c.green = std::uint16_t((rgb >> 8 & 0xFF) * 0x101);
    c.blue = std::uint16_t((rgb & 0xFF) * 0x101);
    XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    XSetWindowBackground(d, DefaultRootWindow(d), c.pixel);
    // A new background shows only once the window is cleared; closing the display then flushes the
    // requests.
    XClearWindow(d, DefaultRootWindow(d));
    XCloseDisplay(d);
}

std::string desktop::x(const std::string& command) const
{
    return shelloutput("DISPLAY=" + display() + " timeout 30 " + command);
}

namespace {

image ppm(const std::string& data)
{
    // P6, width, height and maxval, with # comments between them, and one
    // whitespace byte before the pixels.
    std::size_t at = 2;
    // Leaves the position just after the last digit, and gives 0 where no digit stands, as at the
    // end of the data.
    auto number = [&] {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                ++at;
            if (at < data.size() && data[at] == '#')
                at = data.find('\n', at);
            else
                break;
        }
        int n = 0;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])))
            n = n * 10 + (data[at++] - '0');
        return n;
    };
    if (data.compare(0, 2, "P6") != 0)
        throw std::runtime_error("not a PPM screenshot");
    image img;
    img.width = number();
    img.height = number();
    if (number() != 255)
        throw std::runtime_error("not an 8-bit PPM screenshot");
    // Skip one byte and no more: the first pixel bytes may themselves have the value of a space or
    // a newline.
    ++at;
    const std::size_t size = std::size_t(img.width) * std::size_t(img.height) * 3;
    if (data.size() < at + size)
        throw std::runtime_error("short PPM screenshot");
    img.rgb.assign(data.begin() + long(at), data.begin() + long(at + size));
    return img;
}

}  // namespace

image desktop::screenshot() const
{
    return ppm(shelloutput("DISPLAY=" + display() + " timeout 30 xwd -root -silent | convert xwd:- -depth 8 ppm:-"));
}

image desktop::windowshot(const std::string& id) const
{
    return ppm(shelloutput("DISPLAY=" + display() + " timeout 30 xwd -id " + id + " -silent | convert xwd:- -depth 8 ppm:-"));
}

std::vector<std::uint32_t> desktop::pixels(const std::vector<std::array<int, 2>>& points) const
{
    Display* d = XOpenDisplay(display().c_str());
    if (!d)
        throw std::runtime_error("cannot open display " + display());
    std::vector<std::uint32_t> colours;
    for (const auto& p : points) {
        XImage* i = XGetImage(d, DefaultRootWindow(d), p[0], p[1], 1, 1, AllPlanes, ZPixmap);
        // Colours are masked to 24 bits, so 0xFFFFFFFF cannot be mistaken for one, not even for
        // white.
        colours.push_back(i ? std::uint32_t(XGetPixel(i, 0, 0) & 0xFFFFFF) : 0xFFFFFFFF);
        if (i)
            XDestroyImage(i);
    }
    XCloseDisplay(d);
    return colours;
}

// Polls until a visible window matches and gives the first id listed, or an empty string if none
// came in time. The name goes into an anchored regular expression inside single quotes, so its
// special characters count.
std::string desktop::window(const std::string& name, std::chrono::milliseconds timeout) const
{
    std::string id;
    eventually(
        [&] {
            // xdotool search fails while nothing matches.
            FILE* f = popen(("DISPLAY=" + display() + " timeout 30 xdotool search --onlyvisible --name '^" + name +
                             "$' 2>/dev/null").c_str(),
                            "r");
            char buf[64] = "";
            if (f) {
                if (!std::fgets(buf, sizeof buf, f))
                    buf[0] = '\0';
                pclose(f);
            }
            id = buf;
            while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
                id.pop_back();
            return !id.empty();
        },
        timeout);
    return id;
}

std::vector<std::string> desktop::windows(const std::string& name) const
{
    // The closing "true" hides the failure of a search without matches, which gives an empty list
    // here instead of an exception.
    std::vector<std::string> ids;
    std::istringstream list(shelloutput("DISPLAY=" + display() + " timeout 30 xdotool search --onlyvisible --name '^" +
                                        name + "$' 2>/dev/null; true"));
    for (std::string id; std::getline(list, id);)
        if (!id.empty())
            ids.push_back(id);
    return ids;
}

// Gives x, y, width and height, with x and y measured from the root window. A field that the
// output lacks stays 0.
std::array<int, 4> desktop::geometry(const std::string& id) const
{
    std::array<int, 4> g{};
    std::istringstream info(x("xwininfo -id " + id));
    const char* fields[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
    for (std::string line; std::getline(info, line);)
        for (std::size_t i = 0; i < 4; ++i)
            if (const std::size_t at = line.find(fields[i]); at != std::string::npos)
                g[i] = std::stoi(line.substr(at + std::strlen(fields[i])));
    return g;
}

// The keys go to whichever window has the focus, so focus the target first.
void desktop::key(const std::string& keys) const
{
    x("xdotool key --delay 30 " + keys);
}

// Asks the window to close, as a window manager would, and returns without waiting for it to go.
void desktop::close(const std::string& id) const
{
    Display* d = XOpenDisplay(display().c_str());
    if (!d)
        throw std::runtime_error("cannot open display " + display());
    XEvent e{};
    e.xclient.type = ClientMessage;
    // Read as decimal, the form xdotool prints; a hexadecimal id with 0x would come out as 0.
    e.xclient.window = std::stoul(id);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
}

// With --sync the command waits for the change to take effect, so that keys sent afterwards reach
// this window.
void desktop::focus(const std::string& id) const
{
    // The window manager hands the focus on, and may take it back from a
    // window that takes it itself.
    x(std::string("xdotool ") + (managed() ? "windowactivate" : "windowfocus") + " --sync " + id + " 2>/dev/null");
}

