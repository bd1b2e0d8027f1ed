#include "runtime/common/edition.h"
#include "runtime/common/fdholder.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/window/connection.h"
#include "runtime/window/session.h"
#include "runtime/window/signals.h"

#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rt {

namespace win {

namespace {

// Without a connection to wait on, SDL's events are looked at this often.
constexpr int otherdisplayms = 10;

// Where a terminal's own Ctrl-Z would stop the program: it has a controlling
// terminal and is in the terminal's foreground.
bool terminalforeground()
{
    fdholder tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return tty.get() >= 0 && ::tcgetpgrp(tty.get()) == ::getpgrp();
}

}  // namespace

void session::pump(int timeoutms)
{
    await(timeoutms);
    const bool graphics = ingraphics();
    bool refit = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
            exit(130);
        if (e.type == SDL_WINDOWEVENT &&
            (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
            view.redraw(e.window.windowID);
        if (view.changes(e))
            refit = true;
        // A key held on the text screen answers once.
        const std::size_t from = keys.size();
        reader.read(e, graphics, keys);
        // Acted on as they are read, before any key typed after them; the
        // scan code after a 0 is a key's, never one of them (Alt-Enter's is
        // 28).
        for (std::size_t i = from; i < keys.size();) {
            if (keys[i] == 0)
                i += 2;
            else if (signalkey(keys[i]))
                keys.erase(keys.begin() + std::ptrdiff_t(i));
            else
                ++i;
        }
    }
    if (refit) {
        view.refit();
        // The first display, whose clock the phases follow, may have gone.
        if (graphics)
            followframes(view.frames() ? &view.frames()->schedule() : nullptr);
    }
    if (stopasked())
        stop(false);
}

bool session::signalkey(unsigned char k)
{
    switch (k) {
    case 3:
        exit(130);
    case 28:
        std::raise(SIGQUIT);
        return true;
    case 26:
        // Outside a terminal's foreground, as when started from the
        // desktop's menu, nobody could continue the program.
        if (terminalforeground())
            stop(true);
        return true;
    }
    return false;
}

void session::await(int timeoutms)
{
    // Everything Xlib has read is SDL's now, so the connection is readable
    // exactly when something more comes.
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
        return;
    view.dispatch();
    if (wl_display* d = view.wayland()) {
        waitwayland(d, wakefd(), timeoutms);
        view.dispatch();
        return;
    }
    pollfd fds[2] = {{wakefd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (Display* d = view.display())
        fds[1].fd = ConnectionNumber(d);
    else if (timeoutms < 0 || timeoutms > otherdisplayms)
        timeoutms = otherdisplayms;
    if (::poll(fds, 2, timeoutms) > 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        connectionlost();
}

void session::stop(bool group)
{
    view.hide();
    speakerquiet();
    stopnow(group);
    view.show();
    ++stops;
}

}  // namespace win

std::deque<unsigned char>& waitingkeys()
{
    return win::current().waiting();
}

void pumpkeys(int timeoutms)
{
    win::current().pump(timeoutms);
}

}  // namespace rt
