#include "runtime/common/edition.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/window/connection.h"
#include "runtime/window/session.h"
#include "runtime/window/signals.h"

#include <X11/Xlib.h>

#include <poll.h>

namespace rt {

namespace win {

namespace {

// Without an X connection to wait on, SDL's events are looked at this often.
constexpr int otherdisplayms = 10;

}  // namespace

void session::pump(int timeoutms)
{
    await(timeoutms);
    const bool graphics = ingraphics();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
            exit(130);
        if (e.type == SDL_WINDOWEVENT &&
            (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
            view.redraw();
        // A key held on the text screen answers once.
        reader.read(e, graphics, keys);
    }
    // On the text screen Ctrl-C is a key like any other.
    if (graphics)
        breakcheck(keys);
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
    if (Display* d = view.display())
        fds[1].fd = ConnectionNumber(d);
    else if (timeoutms < 0 || timeoutms > otherdisplayms)
        timeoutms = otherdisplayms;
    if (::poll(fds, 2, timeoutms) > 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        connectionlost();
}

void session::stop()
{
    view.hide();
    speakerquiet();
    stopnow();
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
