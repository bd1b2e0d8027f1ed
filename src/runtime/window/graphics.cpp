/*
 * Forwards the runtime's drawing and title calls to the current session's view, and has the phases
 * follow the view's frame clock once fullscreen.
 */
#include "runtime/common/edition.h"
#include "runtime/common/flashtitle.h"
#include "runtime/window/session.h"

namespace rt {

namespace win {

void session::fullscreen()
{
    view.fullscreen();
    if (frameclock* clock = view.frames())
        followframes(&clock->schedule());
}

void session::fill(rgb c)
{
    view.fill(c);
}

void session::commit()
{
    view.commit();
}

void session::settitle(const std::string& title)
{
    view.settitle(title.c_str());
}

void session::settitle(const phasewait& w)
{
    // The view supplies the frame counts, so the title text is built inside the callback.
    view.settitles(w.title.c_str(), [&](const shownframes& frames) {
        return titletext(w.flashes, *w.lit, frames);
    });
}

}  // namespace win

bool hasgraphics()
{
    return true;
}

int opengraphics()
{
    win::current().fullscreen();
    return -1;
}

void fill(int, const rgb& c)
{
    win::current().fill(c);
}

}  // namespace rt
