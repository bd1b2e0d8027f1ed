// The tone on PipeWire's own interface: a stream of a thread loop, filled in
// the graph's own cycle with the samples for the time the stream says they
// will be presented.
#include "runtime/common/clock.h"
#include "runtime/sound/library.h"
#include "runtime/sound/output.h"
#include "runtime/sound/threads.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace rt::sound {

namespace {

// The list is expanded twice, into the table's members and into their lookups, so a library
// function called through the table has to be named here. pw_loop_add_io and
// pw_loop_destroy_source are not in it: the headers define them as calls through the loop's own
// interface, with no symbol to look up.
#define FLARIX_PIPEWIRE(X)                                                                                \
    X(pw_init)                                                                                           \
    X(pw_thread_loop_new) X(pw_thread_loop_destroy) X(pw_thread_loop_start) X(pw_thread_loop_stop)      \
        X(pw_thread_loop_lock) X(pw_thread_loop_unlock) X(pw_thread_loop_get_loop) X(pw_properties_new) \
            X(pw_stream_new_simple) X(pw_stream_destroy) X(pw_stream_connect) X(pw_stream_get_state)    \
                X(pw_stream_dequeue_buffer) X(pw_stream_queue_buffer) X(pw_stream_get_time_n)            \
                    X(pw_stream_set_active) X(pw_stream_flush)

struct pipewiretable {
    FLARIX_PIPEWIRE(FLARIX_SOUND_MEMBER)
};

const pipewiretable* pipewire(std::string& why)
{
    static library lib("libpipewire-0.3.so.0");
    static pipewiretable table;
    // Runs once, on the first call; later calls get the same table or the same reason. The lookups
    // are joined by &&, so the first missing name ends them, and pw_init, which must come before
    // any other call to the library, runs only with a full table.
    static const bool ok = [] {
        const bool found = true FLARIX_PIPEWIRE(FLARIX_SOUND_GET);
        if (found)
            table.pw_init(nullptr, nullptr);
        return found;
    }();
    if (!ok)
        why = lib.error();
    return ok ? &table : nullptr;
}

constexpr std::int64_t million = 1000000;
constexpr std::uint32_t rate = 48000;

// Three threads meet here: the one that opens and destroys the stream, the loop's, which runs
// look(), and the graph's, which runs process(). The source is therefore asked for idle() on two
// of them. failed and ready are atomic because they cross threads; failed is never cleared, so a
// stream that has failed stays so.
class pipewireout final : public output {
public:
    pipewireout(source& from, wakeup& woken, const pipewiretable& pw) : from(from), woken(woken), pw(pw) {}
    ~pipewireout() override;

    bool open(std::string& why);
    bool working() const override { return !failed.load(); }

private:
    void process();
    void look();

    static void onstate(void* self, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* p = static_cast<pipewireout*>(self);
        // Unconnected counts as a failure too: it is what a stream becomes when its server goes
        // away.
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
            p->failed.store(true);
        // An inactive stream stops at paused once its format is agreed, so paused is enough to be
        // ready.
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            p->ready.store(true);
    }
    static void onprocess(void* self) { static_cast<pipewireout*>(self)->process(); }
    static void onwake(void* self, int, std::uint32_t) { static_cast<pipewireout*>(self)->look(); }

    source& from;
    wakeup& woken;
    const pipewiretable& pw;
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* watch = nullptr;
    // A member, since the stream keeps a pointer to it for as long as it lives.
    pw_stream_events events{};
    std::atomic<bool> failed{false}, ready{false};
    bool active = false;  // the loop's alone
};

// Returns false with the parts made so far still in place; the destructor releases them.
bool pipewireout::open(std::string& why)
{
    loop = pw.pw_thread_loop_new("flarix-tone", nullptr);
    if (!loop) {
        why = "no thread loop";
        return false;
    }
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onstate;
    events.process = onprocess;
    // A quantum of 5 ms: the stream's delay well within the shortest
    // phase, which is what the plan foresees.
    pw_properties* props =
        pw.pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                             "Game", PW_KEY_APP_NAME, "flarix", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
    pw.pw_thread_loop_lock(loop);
    stream = pw.pw_stream_new_simple(pw.pw_thread_loop_get_loop(loop), "tone", props, &events, this);
    bool connected = false;
    if (stream) {
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_S16_LE;
        info.rate = rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        // Inactive until a tone is to come: the sink may sleep meanwhile.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                           PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
        connected = pw.pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
        watch = pw_loop_add_io(pw.pw_thread_loop_get_loop(loop), woken.fd(), SPA_IO_IN, false, onwake, this);
    }
    pw.pw_thread_loop_unlock(loop);
    if (!stream || !connected) {
        why = "no stream";
        return false;
    }
    if (pw.pw_thread_loop_start(loop) < 0) {
        why = "no thread loop";
        return false;
    }
    // The loop's thread sets ready or failed through onstate(); this one looks every 2 ms, for a
    // second at most.
    const std::int64_t until = monotonicns() + 1000 * million;
    while (!ready.load() && !failed.load() && monotonicns() < until)
        sleepuntil(monotonicns() + 2 * million);
    if (!ready.load()) {
        const char* error = nullptr;
        pw.pw_thread_loop_lock(loop);
        pw.pw_stream_get_state(stream, &error);
        pw.pw_thread_loop_unlock(loop);
        why = error ? error : "the server did not answer";
        return false;
    }
    woken.wake();
    return true;
}

// In the thread loop.
void pipewireout::look()
{
    // Looked at again once the stream is ready, when open() wakes it.
    woken.take();
    if (!ready.load())
        return;
    const bool idle = from.idle(monotonicns());
    // redo() gives its answer once, so it is asked only while the stream is active; asked during a
    // pause, the answer would be used up. The false makes the flush drop what is queued instead of
    // playing it to the end.
    if (active && from.redo())
        pw.pw_stream_flush(stream, false);
    if (active != !idle) {
        active = !idle;
        pw.pw_stream_set_active(stream, active);
    }
}

// In the graph's own thread.
void pipewireout::process()
{
    pw_buffer* b = pw.pw_stream_dequeue_buffer(stream);
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<std::int16_t*>(d.data);
    // A buffer without mapped memory still goes back, or the stream would have one fewer to hand
    // out.
    if (!out) {
        pw.pw_stream_queue_buffer(stream, b);
        return;
    }
    // maxsize is in bytes, at two a sample: 8192 bytes hold 4096 samples, and a request for 256
    // cuts that to 256. A request of 0 states no wish, and the whole buffer is filled.
    std::uint64_t frames = d.maxsize / sizeof(std::int16_t);
    if (b->requested != 0)
        frames = std::min<std::uint64_t>(frames, b->requested);
    pw_time t{};
    // Where the stream can't tell its time yet, the samples are taken as heard now.
    std::int64_t heard = monotonicns();
    if (pw.pw_stream_get_time_n(stream, &t, sizeof t) == 0 && t.rate.denom != 0) {
        // The graph's delay to the device, and what waits before this buffer.
        const std::int64_t ticks = t.delay + std::int64_t(t.buffered);
        // Ticks become nanoseconds by the graph's rate, multiplied before the division so that no
        // fraction is lost early: 512 ticks at 1/48000 give 10,666,666 ns, about 10.7 ms after
        // t.now.
        heard = t.now + ticks * std::int64_t(t.rate.num) * 1000 * million / std::int64_t(t.rate.denom) +
                std::int64_t(t.queued / sizeof(std::int16_t)) * 1000 * million / rate;
    }
    from.render(out, std::size_t(frames), heard);
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(std::int16_t);
    d.chunk->size = std::uint32_t(frames * sizeof(std::int16_t));
    pw.pw_stream_queue_buffer(stream, b);
    // The stream is not paused from this thread: the wake makes the loop run look(), which sees
    // the idle source and sets the stream inactive.
    if (from.idle(monotonicns()))
        woken.wake();
}

// The watch and the stream go first, under the lock, so that the loop calls neither onwake() nor
// onstate() on an object half gone. The lock is let go before the stop, which waits for the loop's
// thread to end and would wait for good if that thread needed the lock.
pipewireout::~pipewireout()
{
    if (!loop)
        return;
    pw.pw_thread_loop_lock(loop);
    if (watch)
        pw_loop_destroy_source(pw.pw_thread_loop_get_loop(loop), watch);
    if (stream)
        pw.pw_stream_destroy(stream);
    pw.pw_thread_loop_unlock(loop);
    pw.pw_thread_loop_stop(loop);
    pw.pw_thread_loop_destroy(loop);
}

}  // namespace

bool pipewirehere()
{
    // A name starting with a slash is the socket's full path. Any other is looked for in the
    // runtime folder: with none of the variables set, user 1000 gets /run/user/1000/pipewire-0.
    const char* name = std::getenv("PIPEWIRE_REMOTE");
    if (name && name[0] == '/')
        return socketat(name);
    const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
    return socketat((folder ? std::string(folder) : runtimedir()) + "/" + (name ? name : "pipewire-0"));
}

std::unique_ptr<output> openpipewire(source& from, wakeup& woken, std::string& why)
{
    return openon<pipewireout>(pipewire(why), from, woken, why);
}

}  // namespace rt::sound
