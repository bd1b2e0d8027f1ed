#include "runtime/window/session.h"

#include "runtime/common/ending.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/window/connection.h"
#include "runtime/window/signals.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>

namespace rt::win {

namespace {

// A file or a pipe keeps the text for whoever reads it later. Anything else
// (the terminal the window was started from, /dev/null, a socket such as the
// journal) is not where the user of a window looks.
bool redirected()
{
    struct stat st;
    return fstat(1, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
}

// Without an X connection to wait on, SDL's events are looked at this often.
constexpr int otherdisplayms = 10;

session* live = nullptr;

// For a broken connection, which ends the program without its normal end.
void writeout()
{
    if (live && live->tooutput)
        live->text.flush();
}

}  // namespace

session::session()
    : glyphs(readfont(fontpath)),
      tooutput(redirected()),
      pixels(std::size_t(textscreen::width) * textscreen::height)
{
    catchsignals();
    if (Display* d = win.display())
        watchconnection(d, win.xwindow(), writeout);
    live = this;
}

session::~session()
{
    // The flashing ends before everything else, which takes a while.
    if (graphics)
        win.hide();
    text.flush();
    live = nullptr;
    speakerclose();
    reportend("flarix-window", tooutput ? text.error() : 0);
}

void session::write(const char* bytes, std::size_t size)
{
    screen.write(bytes, size);
    changed = true;
    if (tooutput)
        text.write(bytes, size);
}

void session::settle()
{
    text.settle();
    if (graphics || !changed)
        return;
    paint(screen, glyphs, true, pixels.data());
    win.showtext(pixels.data());
    win.sync();
    changed = false;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    SDL_FlushEvent(SDL_SYSWMEVENT);
    reader = keymap();
    reader.holding(win.heldkeys());
    keys.clear();
}

void session::pump(int timeoutms)
{
    await(timeoutms);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
            exit(130);
        if (e.type == SDL_WINDOWEVENT &&
            (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
            win.redraw();
        // A key held on the text screen answers once.
        reader.read(e, graphics, keys);
    }
    // On the text screen Ctrl-C is a key like any other.
    if (graphics && std::find(keys.begin(), keys.end(), 3) != keys.end())
        exit(130);
    if (stopasked())
        stop();
}

void session::await(int timeoutms)
{
    // Everything Xlib has read is SDL's now, so the connection is readable
    // exactly when something more comes.
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
        return;
    pollfd fds[2] = {{wakefd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (Display* d = win.display())
        fds[1].fd = ConnectionNumber(d);
    else if (timeoutms < 0 || timeoutms > otherdisplayms)
        timeoutms = otherdisplayms;
    if (::poll(fds, 2, timeoutms) > 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        connectionlost();
}

void session::stop()
{
    win.hide();
    speakerquiet();
    stopnow();
    win.show();
    ++stops;
}

session& current()
{
    try {
        static session s;
        return s;
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "flarix-window: %s\n", e.what());
        std::exit(1);
    }
}

}  // namespace rt::win
