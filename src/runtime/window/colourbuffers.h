// Buffers in one colour for a Wayland surface in graphics, made once for a
// colour and size and attached again for every phase in that colour: the
// compositor is handed the same pixels, and nothing is drawn or copied for
// a phase. A GL renderer in software would fill and copy the whole window
// every phase, on threads of its own that it wakes each time.
#pragma once

#include "runtime/common/driver.h"

#include <cstdint>
#include <vector>

struct wl_buffer;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_surface;

namespace rt::win {

class colourbuffers {
public:
    explicit colourbuffers(wl_display* display);
    ~colourbuffers();
    colourbuffers(const colourbuffers&) = delete;
    colourbuffers& operator=(const colourbuffers&) = delete;

    // Attaches a buffer of width by height pixels all in c to surface, its
    // whole area damaged, for the caller to commit. False where the
    // compositor offers no shared memory or the buffer cannot be made.
    bool attach(wl_surface* surface, rgb c, int width, int height);
    // The compositor is done with b.
    void released(wl_buffer* b);

private:
    struct held {
        wl_buffer* buffer;
        rgb colour;
        int width, height;
        bool busy;  // attached and not released since
    };
    wl_buffer* make(rgb c, int width, int height);
    // Lets go of buffers of another size, and of the least used beyond a few,
    // that the compositor no longer reads.
    void prune(int width, int height);

    wl_display* display;
    wl_event_queue* queue;
    wl_display* owndisplay;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    // The most recently attached last.
    std::vector<held> buffers;
};

}  // namespace rt::win
