/*
 * Ends the program with one line on standard error when the X connection breaks or a request is
 * refused. watchconnection() stores the texts and callbacks that the Xlib handlers use later, and
 * both handlers finish in end().
 */
#include "runtime/window/connection.h"

#include "runtime/common/speaker.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rt::win {

namespace {

// Made beforehand: the connection may break wherever the program is.
char lostline[256] = "flarix-window: lost the connection to the display\n";
char name[128] = "";
bool (*ours)(unsigned long) = nullptr;
void (*before)() = nullptr;

[[noreturn]] void end(const char* line)
{
    speakersilence();
    if (before)
        before();
    // A partial write goes on from where it stopped; an error drops the rest of the line.
    std::size_t size = std::strlen(line);
    while (size > 0) {
        ssize_t n = ::write(2, line, size);
        if (n <= 0)
            break;
        line += n;
        size -= std::size_t(n);
    }
    _exit(1);
}

int onbroken(Display*)
{
    end(lostline);
}

int onrefused(Display* d, XErrorEvent* e)
{
    char line[512];
    // A bad window or drawable counts as destroyed from outside only if it is one of the program's
    // own; other errors get Xlib's text.
    if (ours && ours(e->resourceid) && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        std::snprintf(line, sizeof line, "flarix-window: another program destroyed the window on the display %s\n",
                      name);
    } else {
        char why[256];
        XGetErrorText(d, e->error_code, why, sizeof why);
        std::snprintf(line, sizeof line, "flarix-window: the display %s refused a request: %s\n", name, why);
    }
    end(line);
}

}  // namespace

void watchconnection(Display* d, bool (*windows)(unsigned long), void (*last)())
{
    // Copied now, so that the handlers need not ask the display for it.
    std::snprintf(name, sizeof name, "%s", DisplayString(d));
    std::snprintf(lostline, sizeof lostline, "flarix-window: lost the connection to the display %s\n", name);
    ours = windows;
    before = last;
    XSetIOErrorHandler(onbroken);
    XSetErrorHandler(onrefused);
}

void connectionlost()
{
    end(lostline);
}

}  // namespace rt::win
