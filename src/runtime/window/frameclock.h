// A Wayland window's frame clock: when the compositor presented each commit,
// from the presentation-time protocol where the compositor reports it, else
// from frame callbacks, heard at once since the program waits on the
// display's connection. Either follows the output's own refresh, which SDL's
// vsync does not tell: SDL emulates it with frame callbacks of its own and
// blocks in the swap.
//
// X has no such clock for this window. Software GL has no swap interval, and
// the Present extension's counter is a timer of the X server's own wherever
// the window presents no pixmaps through it: under Xvfb and Xorg's dummy
// driver, and under Xwayland too, where it ticks every 16.55 ms beside an
// output that refreshes every 16.2 ms. So X keeps the absolute waits.
#pragma once

#include "runtime/window/framepacing.h"

#include <cstdint>
#include <vector>

struct wl_callback;
struct wl_display;
struct wl_event_queue;
struct wl_proxy;
struct wl_registry;
struct wl_surface;
struct wp_presentation;

namespace rt::win {

class frameclock {
public:
    frameclock(wl_display* display, wl_surface* surface, double nominalperiodns);
    ~frameclock();
    frameclock(const frameclock&) = delete;
    frameclock& operator=(const frameclock&) = delete;

    // Asks to hear when the next commit of the surface is presented: called
    // right before it.
    void beforecommit();
    // Handles what the compositor has sent for the clock.
    void dispatch();
    frameschedule& schedule() { return phases; }
    const frameschedule& schedule() const { return phases; }

    // A commit was presented at ns, exact where the compositor said so;
    // phase: one that began a phase. answered is the callback or feedback
    // that told, now destroyed.
    void heard(std::int64_t ns, bool exact, bool phase);
    void answered(wl_proxy* p);

    // What a callback knows of the commit it hears about.
    struct hearing {
        frameclock* clock;
        bool phase;
    };

private:
    // Asks for the next commit's frame callback and presentation time.
    void listen(hearing& h);
    // Asks for presentation times no more.
    void forget();

    hearing forphase{this, true};
    hearing forprobe{this, false};
    wl_display* display;
    wl_surface* surface;
    wl_event_queue* queue;
    // The surface and the display as seen from the clock's own queue, so
    // that SDL never handles its events, nor the clock SDL's.
    wl_surface* ownsurface;
    wl_display* owndisplay;
    wl_registry* registry = nullptr;
    wp_presentation* presentation = nullptr;
    frameschedule phases;
    // The callbacks and feedbacks not answered yet, destroyed with the
    // clock, whose queue their answers would go to.
    std::vector<wl_proxy*> callbacks;
    std::vector<wl_proxy*> feedbacks;
    // Frame callbacks answered while no presentation time came: a
    // compositor that offers the protocol but never tells (as wlroots'
    // headless outputs do) is asked no more.
    int untold = 0;
    // Once the compositor has given one exact presentation time, only those
    // are taken; the frame callbacks' times are those of the repaint.
    bool precise = false;
};

// Waits up to timeoutms (-1: without end) until the display's connection
// has something for SDL or for a clock, or fd is readable. A broken
// connection is SDL's to tell, as the end of its events.
void waitwayland(wl_display* display, int fd, int timeoutms);

}  // namespace rt::win
