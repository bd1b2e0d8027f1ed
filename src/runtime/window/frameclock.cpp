/*
 * Learns when each commit of a Wayland surface was presented and feeds those times to the frame
 * schedule. Before a commit a frame callback is requested and, where the presentation protocol is
 * bound, a feedback object too; their listeners retire the proxy through answered, then hand a
 * time to heard, which decides which source counts. The clock's objects live on a private event
 * queue, so the listeners run only while dispatch or the constructor's roundtrips drain it.
 */
#include "runtime/window/frameclock.h"

#include "runtime/common/clock.h"
#include "presentation-time-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace rt::win {

namespace {

using hearing = frameclock::hearing;

// Frame callbacks after which a compositor that has given no presentation
// time is taken to give none.
constexpr int untoldmost = 16;

void done(void* data, wl_callback* callback, std::uint32_t);
const wl_callback_listener framelistener{done};

void presented(void* data, struct wp_presentation_feedback* feedback, std::uint32_t sechi, std::uint32_t seclo,
               std::uint32_t nsec, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void discarded(void* data, struct wp_presentation_feedback* feedback);
// libwayland aborts on an event whose handler is null, so an event of no interest still needs an
// empty one.
void syncoutput(void*, struct wp_presentation_feedback*, wl_output*) {}
const wp_presentation_feedback_listener feedbacklistener{syncoutput, presented, discarded};

void clockid(void* data, wp_presentation*, std::uint32_t id);
const wp_presentation_listener presentationlistener{clockid};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t);
void globalremove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registrylistener{global, globalremove};

}  // namespace

frameclock::frameclock(wl_display* d, wl_surface* s, double nominalperiodns)
    : display(d),
      surface(s),
      queue(wl_display_create_queue(d)),
      ownsurface(static_cast<wl_surface*>(wl_proxy_create_wrapper(s))),
      owndisplay(static_cast<wl_display*>(wl_proxy_create_wrapper(d))),
      phases(nominalperiodns)
{
    // A new proxy inherits the queue of the one it is made from, so both wrappers are moved before
    // the registry, and whatever is bound from it, exists.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(ownsurface), queue);
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(owndisplay), queue);
    registry = wl_display_get_registry(owndisplay);
    wl_registry_add_listener(registry, &registrylistener, &presentation);
    // The globals, then the presentation clock's id.
    wl_display_roundtrip_queue(display, queue);
    // clockid may reset presentation to null in this roundtrip, which leaves the clock on frame
    // callbacks alone.
    if (presentation)
        wl_display_roundtrip_queue(display, queue);
}

frameclock::~frameclock()
{
    for (wl_proxy* p : callbacks)
        wl_proxy_destroy(p);
    forget();
    // The queue goes last, after whatever is attached to it.
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(owndisplay);
    wl_proxy_wrapper_destroy(ownsurface);
    wl_event_queue_destroy(queue);
}

void frameclock::beforecommit()
{
    listen(forphase);
}

void frameclock::listen(hearing& h)
{
    // Both requests belong to the next wl_surface_commit; made after it, they would report on the
    // following one.
    wl_callback* callback = wl_surface_frame(ownsurface);
    wl_callback_add_listener(callback, &framelistener, &h);
    callbacks.push_back(reinterpret_cast<wl_proxy*>(callback));
    if (presentation) {
        struct wp_presentation_feedback* feedback = wp_presentation_feedback(presentation, ownsurface);
        wp_presentation_feedback_add_listener(feedback, &feedbacklistener, &h);
        feedbacks.push_back(reinterpret_cast<wl_proxy*>(feedback));
    }
}

void frameclock::answered(wl_proxy* p)
{
    // A proxy is in one of the lists, and erasing from both spares the caller saying which. It has
    // to leave the list before it is destroyed, or the destructor would destroy it again.
    for (std::vector<wl_proxy*>* v : {&callbacks, &feedbacks})
        v->erase(std::remove(v->begin(), v->end(), p), v->end());
    wl_proxy_destroy(p);
}

void frameclock::forget()
{
    for (wl_proxy* p : feedbacks)
        wl_proxy_destroy(p);
    feedbacks.clear();
    if (presentation)
        wp_presentation_destroy(presentation);
    presentation = nullptr;
}

void frameclock::dispatch()
{
    wl_display_dispatch_queue_pending(display, queue);
}

void frameclock::heard(std::int64_t ns, bool exact, bool phase)
{
    // The first exact time shuts out inexact ones for good. Until then each inexact time counts
    // towards untoldmost; the sixteenth drops the protocol but is itself still used.
    if (exact)
        precise = true;
    else if (precise)
        return;
    else if (presentation && ++untold == untoldmost)
        forget();
    phases.presented(ns, phase);
    // Until the period is known, every phase's commit is followed by one
    // that changes nothing and is presented on the next frame: an interval
    // of one frame, whatever the phases' length.
    if (phase && !phases.calibrated()) {
        // The probe's answer arrives with phase false, so it cannot set off another probe.
        listen(forprobe);
        wl_surface_commit(surface);
        wl_display_flush(display);
    }
}

void waitwayland(wl_display* display, int fd, int timeoutms)
{
    // Events read for SDL's queue meanwhile are SDL's to handle first.
    if (wl_display_prepare_read(display) != 0)
        return;
    // Requests still buffered have to go out before the wait, or the answers waited for might
    // never come. A successful prepare_read must be paired with a read or a cancel, hence the two
    // branches below.
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutms) > 0 && (fds[0].revents & POLLIN) != 0)
        wl_display_read_events(display);
    else
        wl_display_cancel_read(display);
}

namespace {

void done(void* data, wl_callback* callback, std::uint32_t)
{
    const hearing* h = static_cast<hearing*>(data);
    h->clock->answered(reinterpret_cast<wl_proxy*>(callback));
    // The callback's own argument has an undefined time base, so the program's clock is read
    // instead.
    h->clock->heard(monotonicns(), false, h->phase);
}

void presented(void* data, struct wp_presentation_feedback* feedback, std::uint32_t sechi, std::uint32_t seclo,
               std::uint32_t nsec, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t flags)
{
    const hearing* h = static_cast<hearing*>(data);
    // Retired first, because heard may call forget, which destroys every feedback still listed.
    h->clock->answered(reinterpret_cast<wl_proxy*>(feedback));
    // The seconds come in two 32-bit halves: sechi 1 and seclo 5 make 4294967301.
    const std::int64_t sec = std::int64_t((std::uint64_t(sechi) << 32) | seclo);
    // A time not taken at a refresh (sway 1.10's headless outputs stamp
    // each frame when it is drawn) is no more exact than a frame callback's.
    const bool vsync = (flags & WP_PRESENTATION_FEEDBACK_KIND_VSYNC) != 0;
    h->clock->heard(sec * 1'000'000'000 + nsec, vsync, h->phase);
}

void discarded(void* data, struct wp_presentation_feedback* feedback)
{
    // A discarded commit was never shown, so the schedule gets no time for it.
    static_cast<hearing*>(data)->clock->answered(reinterpret_cast<wl_proxy*>(feedback));
}

// Presentation times on another clock than the program's are not taken.
void clockid(void* data, wp_presentation* presentation, std::uint32_t id)
{
    if (id != CLOCK_MONOTONIC) {
        wp_presentation_destroy(presentation);
        *static_cast<wp_presentation**>(data) = nullptr;
    }
}

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    if (std::strcmp(interface, wp_presentation_interface.name) != 0)
        return;
    auto* p = static_cast<wp_presentation**>(data);
    *p = static_cast<wp_presentation*>(wl_registry_bind(registry, name, &wp_presentation_interface, 1));
    wp_presentation_add_listener(*p, &presentationlistener, p);
}

}  // namespace

}  // namespace rt::win
