/*
 * Records the colour at the centre of each Wayland output by asking for one small screen copy
 * after another. The constructor binds the globals, learns the sizes of the outputs and starts two
 * streams for each; a worker thread then dispatches the events. A stream runs in a circle:
 * request() captures a frame, the buffer events lead to copy(), and ready() stores the time and
 * colour and requests the next. From the start of the thread until stop() has joined it, only the
 * worker touches the streams and records, so these need no lock.
 */
#include "presented.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

namespace support {

namespace {

// The middle of the output is all that is copied, so that the copies cost
// the compositor next to nothing and do not lengthen its frames.
constexpr int square = 8;

// Copies failed in a row after which a stream ends: its output has gone.
constexpr int failuresallowed = 100;

struct output;

// One chain of copies, with at most one frame in flight. Its address is the data of the frame
// listener, so it must not move.
struct stream {
    output* of = nullptr;
    bool withdamage = false;
    zwlr_screencopy_frame_v1* frame = nullptr;
    wl_buffer* buffer = nullptr;
    void* pixels = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t width = 0, height = 0, stride = 0;
    bool yinvert = false;
    int failures = 0;
};

// What its streams ask the compositor through.
struct output {
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    std::uint32_t version = 0;  // the manager's
    wl_output* proxy = nullptr;
    presentedoutput record;
    stream every, damaged;
};

// Declared early, as ready() and failed() call it to keep their stream going.
void request(stream& st);

}  // namespace

// The connection, and the outputs as they are recorded.
struct recording {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    std::uint32_t managerversion = 0;
    std::vector<std::unique_ptr<output>> outputs;

    // The objects go before the display, since their destroy requests use its connection. Each is
    // tested first, as the recorder's constructor can throw while some are still unset.
    ~recording()
    {
        for (auto& o : outputs) {
            for (stream* st : {&o->every, &o->damaged}) {
                if (st->frame)
                    zwlr_screencopy_frame_v1_destroy(st->frame);
                if (st->buffer)
                    wl_buffer_destroy(st->buffer);
                if (st->pixels != MAP_FAILED)
                    ::munmap(st->pixels, st->size);
            }
            if (o->proxy)
                wl_output_destroy(o->proxy);
        }
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }
};

namespace {

// wl_output: its current mode and its name.
void geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    // An output may announce several modes; the current one gives the size from which request()
    // finds the centre.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        auto* o = static_cast<output*>(data);
        o->record.width = width;
        o->record.height = height;
    }
}
void outputdone(void*, wl_output*) {}
void scale(void*, wl_output*, int32_t) {}
void name(void* data, wl_output*, const char* n)
{
    static_cast<output*>(data)->record.name = n;
}
void description(void*, wl_output*, const char*) {}
// Events of no interest have a handler too, here and in the other listeners, as libwayland aborts
// on a null entry.
const wl_output_listener outputlistener{geometry, mode, outputdone, scale, name, description};

void copy(stream& st)
{
    if (!st.buffer)
        return;
    if (st.withdamage)
        zwlr_screencopy_frame_v1_copy_with_damage(st.frame, st.buffer);
    else
        zwlr_screencopy_frame_v1_copy(st.frame, st.buffer);
}

// The buffer, made once: every copy of an output is the same size. Without
// one the stream ends, as the copies are never asked for.
void buffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    auto& st = *static_cast<stream*>(data);
    if (!st.buffer && st.pixels == MAP_FAILED) {
        const std::size_t size = std::size_t(stride) * height;
        const int fd = ::memfd_create("flarix-bench-copy", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (::ftruncate(fd, off_t(size)) == 0)
            st.pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (st.pixels != MAP_FAILED) {
            st.width = width;
            st.height = height;
            st.stride = stride;
            st.size = size;
            // The buffer keeps the pool's memory alive and the mapping outlasts its descriptor, so
            // the pool and fd can both go at once.
            wl_shm_pool* pool = wl_shm_create_pool(st.of->shm, fd, int32_t(size));
            st.buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(width), int32_t(height), int32_t(stride), format);
            wl_shm_pool_destroy(pool);
        }
        ::close(fd);
    }
    // Before version 3 there is one buffer type, and no word that the list
    // is complete.
    if (st.of->version < 3)
        copy(st);
}

void flags(void* data, zwlr_screencopy_frame_v1*, uint32_t f)
{
    static_cast<stream*>(data)->yinvert = f & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

void ready(void* data, zwlr_screencopy_frame_v1*, uint32_t sechi, uint32_t seclo, uint32_t nsec)
{
    auto& st = *static_cast<stream*>(data);
    // Widened before the shift, as the seconds come in two halves: sechi 1 and seclo 5 make
    // 4294967301.
    const std::uint64_t sec = std::uint64_t(sechi) << 32 | seclo;
    const std::chrono::steady_clock::time_point when{std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)};
    // XRGB or ARGB, little-endian: the pixel as a 32-bit word.
    const std::uint32_t row = st.yinvert ? st.height - 1 - st.height / 2 : st.height / 2;
    // In a copy of 8 by 8 the middle is row 4, or row 3 when it is upside down. With a stride of
    // 32 bytes, the pixel of row 4 lies at 4 * 32 + 4 * 4 = 144. The mask drops the top byte,
    // which is alpha or unused.
    std::uint32_t pixel;
    std::memcpy(&pixel, static_cast<const char*>(st.pixels) + row * st.stride + st.width / 2 * 4, 4);
    (st.withdamage ? st.of->record.damaged : st.of->record.every).push_back({when, pixel & 0xFFFFFF});
    st.failures = 0;
    zwlr_screencopy_frame_v1_destroy(st.frame);
    st.frame = nullptr;
    request(st);
}

// The hundredth failure in a row requests nothing more, which leaves frame null and ends this
// stream while the others go on.
void failed(void* data, zwlr_screencopy_frame_v1*)
{
    auto& st = *static_cast<stream*>(data);
    zwlr_screencopy_frame_v1_destroy(st.frame);
    st.frame = nullptr;
    if (++st.failures < failuresallowed)
        request(st);
}

void damage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void dmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
// From version 3 on the copy waits for this event, which closes the list of buffer types.
void bufferdone(void* data, zwlr_screencopy_frame_v1*)
{
    copy(*static_cast<stream*>(data));
}
const zwlr_screencopy_frame_v1_listener framelistener{buffer, flags, ready, failed, damage, dmabuf, bufferdone};

// On an output of 1920 by 1080 the square starts at 956, 536. The 0 leaves the cursor out of the
// copy.
void request(stream& st)
{
    const presentedoutput& r = st.of->record;
    st.frame = zwlr_screencopy_manager_v1_capture_output_region(st.of->manager, 0, st.of->proxy,
                                                                r.width / 2 - square / 2, r.height / 2 - square / 2,
                                                                square, square);
    zwlr_screencopy_frame_v1_add_listener(st.frame, &framelistener, &st);
}

void global(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version)
{
    auto& s = *static_cast<recording*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        s.shm = static_cast<wl_shm*>(wl_registry_bind(registry, id, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && version >= 2) {
        // Bound as version 3 at most, the last whose events framelistener covers. A manager below
        // version 2 is passed over, as it has no copy with damage.
        s.managerversion = std::min<uint32_t>(version, 3);
        s.manager = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, id, &zwlr_screencopy_manager_v1_interface, s.managerversion));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        // Held by pointer, so that the address given to the listener stays valid while the vector
        // grows.
        auto o = std::make_unique<output>();
        o->proxy = static_cast<wl_output*>(
            wl_registry_bind(registry, id, &wl_output_interface, std::min<uint32_t>(version, 4)));
        // This name stays if wl_output is older than version 4, which brought the name event.
        o->record.name = "output " + std::to_string(s.outputs.size() + 1);
        wl_output_add_listener(o->proxy, &outputlistener, o.get());
        s.outputs.push_back(std::move(o));
    }
}
void globalremove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registrylistener{global, globalremove};

}  // namespace

recorder::recorder(const std::string& socket) : s(std::make_unique<recording>())
{
    s->display = wl_display_connect(socket.c_str());
    if (!s->display)
        throw std::runtime_error("cannot connect to the Wayland compositor at " + socket);
    s->registry = wl_display_get_registry(s->display);
    wl_registry_add_listener(s->registry, &registrylistener, s.get());
    // The first round trip brings the globals, which global() binds. The second brings the events
    // of the outputs bound in the first, whose sizes request() needs.
    wl_display_roundtrip(s->display);
    if (!s->manager || !s->shm)
        throw std::runtime_error("the compositor offers no screen copies (wlr-screencopy-unstable-v1, version 2)");
    wl_display_roundtrip(s->display);
    for (auto& o : s->outputs) {
        o->shm = s->shm;
        o->manager = s->manager;
        o->version = s->managerversion;
        o->every.of = o->damaged.of = o.get();
        o->damaged.withdamage = true;
        request(o->every);
        request(o->damaged);
    }
    wl_display_flush(s->display);
    worker = std::thread([this] {
        wl_display* d = s->display;
        pollfd p{wl_display_get_fd(d), POLLIN, 0};
        while (!stopping && wl_display_get_error(d) == 0) {
            // prepare_read fails while events are still queued, so these are dispatched first.
            // Once it succeeds, it must be paired with either a read or a cancel.
            while (wl_display_prepare_read(d) != 0)
                wl_display_dispatch_pending(d);
            wl_display_flush(d);
            // The limit of 50 ms lets the thread notice stopping even when no event arrives.
            if (::poll(&p, 1, 50) > 0)
                wl_display_read_events(d);
            else
                wl_display_cancel_read(d);
            wl_display_dispatch_pending(d);
        }
    });
}

recorder::~recorder()
{
    if (worker.joinable())
        stop();
}

std::vector<presentedoutput> recorder::stop()
{
    // The records are read only after the join, when nothing writes to them any more. They are
    // copied out, so a second call gives the same result.
    stopping = true;
    if (worker.joinable())
        worker.join();
    std::vector<presentedoutput> all;
    for (auto& o : s->outputs)
        all.push_back(o->record);
    // In the order of their names, which the compositor need not announce
    // them in.
    std::sort(all.begin(), all.end(),
              [](const presentedoutput& a, const presentedoutput& b) { return a.name < b.name; });
    return all;
}

}  // namespace support
