/*
 * Keeps single-colour shared-memory buffers and attaches them to a Wayland surface. The
 * constructor binds the compositor's shared memory through an event queue of its own. Each
 * attach() first takes in the releases that have arrived on that queue, then finds or makes a
 * buffer, moves it to the end of the list and prunes the rest. The busy flag joins the two sides:
 * attach() sets it, the release event clears it, and prune() destroys no buffer that still has it.
 */
#include "runtime/window/colourbuffers.h"

#include "runtime/common/fdholder.h"

#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace rt::win {

namespace {

// Buffers kept beyond the one attached: the lit colour and black, and a few
// more for colours that come round again.
constexpr std::size_t keptbuffers = 4;

void release(void* data, wl_buffer* b)
{
    static_cast<colourbuffers*>(data)->released(b);
}
const wl_buffer_listener bufferlistener{release};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    if (std::strcmp(interface, wl_shm_interface.name) == 0)
        *static_cast<wl_shm**>(data) = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
// The listener needs a function for each event, though nothing is done here when a global goes.
void globalremove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registrylistener{global, globalremove};

}  // namespace

colourbuffers::colourbuffers(wl_display* d)
    : display(d),
      queue(wl_display_create_queue(d)),
      owndisplay(static_cast<wl_display*>(wl_proxy_create_wrapper(d)))
{
    // A queue of its own, so that SDL never handles the buffers' events.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(owndisplay), queue);
    // Objects made through the wrapper inherit its queue, so the registry, and what is bound or
    // made from it, reports there from its first event.
    registry = wl_display_get_registry(owndisplay);
    wl_registry_add_listener(registry, &registrylistener, &shm);
    // The globals are announced before the round trip is answered, so shm is set by now or stays
    // null, and attach() then returns false.
    wl_display_roundtrip_queue(display, queue);
}

colourbuffers::~colourbuffers()
{
    // The queue goes last, after the objects that are assigned to it.
    for (const held& h : buffers)
        wl_buffer_destroy(h.buffer);
    if (shm)
        wl_shm_destroy(shm);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(owndisplay);
    wl_event_queue_destroy(queue);
}

bool colourbuffers::attach(wl_surface* surface, rgb c, int width, int height)
{
    if (!shm || width <= 0 || height <= 0)
        return false;
    // Handles only events already read from the connection, without waiting, so that prune() sees
    // current busy flags.
    wl_display_dispatch_queue_pending(display, queue);
    // A busy buffer matches too: its pixels are never changed after make(), so it can be attached
    // again while being read.
    auto found = std::find_if(buffers.begin(), buffers.end(), [&](const held& h) {
        return h.colour == c && h.width == width && h.height == height;
    });
    held used{nullptr, c, width, height, true};
    if (found != buffers.end()) {
        used.buffer = found->buffer;
        buffers.erase(found);
    } else if (!(used.buffer = make(c, width, height))) {
        return false;
    }
    buffers.push_back(used);
    prune(width, height);
    wl_surface_attach(surface, used.buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, INT_MAX, INT_MAX);
    return true;
}

void colourbuffers::released(wl_buffer* b)
{
    for (held& h : buffers)
        if (h.buffer == b)
            h.busy = false;
}

wl_buffer* colourbuffers::make(rgb c, int width, int height)
{
    const int stride = width * 4;
    const std::size_t size = std::size_t(stride) * std::size_t(height);
    fdholder fd(::memfd_create("flarix-colour", MFD_CLOEXEC));
    if (fd.get() < 0 || ::ftruncate(fd.get(), off_t(size)) != 0)
        return nullptr;
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (pixels == MAP_FAILED)
        return nullptr;
    // Red 255, green 128, blue 0 gives 0xffff8000; XRGB8888 ignores the top byte.
    const std::uint32_t pixel = std::uint32_t(0xff) << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    std::fill_n(static_cast<std::uint32_t*>(pixels), size / 4, pixel);
    ::munmap(pixels, size);
    // The buffer keeps the pool's memory; the pool itself is needed no more.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), std::int32_t(size));
    wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(b, &bufferlistener, this);
    return b;
}

void colourbuffers::prune(int width, int height)
{
    // The last entry is the one being attached, so it is neither counted nor visited. With five
    // idle others of the right size, the oldest goes, the count falls to 4 and the rest stay; were
    // the oldest busy, the next would go instead.
    std::size_t others = buffers.size() - 1;
    for (auto it = buffers.begin(); it + 1 < buffers.end();) {
        const bool stale = it->width != width || it->height != height || others > keptbuffers;
        if (stale && !it->busy) {
            wl_buffer_destroy(it->buffer);
            it = buffers.erase(it);
            --others;
        } else {
            ++it;
        }
    }
}

}  // namespace rt::win
