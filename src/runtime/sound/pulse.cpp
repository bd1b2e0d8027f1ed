// The tone on PulseAudio's own interface (also what pipewire-pulse serves):
// a stream of the threaded main loop, written when the server asks for more
// with the samples for the time they will be heard. That time comes from a
// timing report, which places every sample of the stream: one is asked for
// as the stream starts, and again now and then as the server asks for more.
#include "runtime/common/clock.h"
#include "runtime/sound/library.h"
#include "runtime/sound/output.h"
#include "runtime/sound/threads.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace rt::sound {

namespace {

#define FLARIX_PULSE(X)                                                                                   \
    X(pa_threaded_mainloop_new)                                                                          \
    X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop)              \
        X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_get_api)      \
            X(pa_context_new) X(pa_context_unref) X(pa_context_connect) X(pa_context_disconnect)         \
                X(pa_context_get_state) X(pa_context_errno) X(pa_context_set_state_callback)             \
                    X(pa_context_get_server_info) X(pa_stream_new) X(pa_stream_unref)                    \
                        X(pa_stream_connect_playback) X(pa_stream_disconnect) X(pa_stream_get_state)     \
                            X(pa_stream_set_state_callback) X(pa_stream_set_write_callback)              \
                                X(pa_stream_write) X(pa_stream_writable_size) X(pa_stream_get_timing_info) \
                                    X(pa_stream_get_buffer_attr) X(pa_stream_cork) X(pa_stream_flush)    \
                                        X(pa_stream_update_timing_info) X(pa_operation_unref) X(pa_strerror)

struct pulsetable {
    FLARIX_PULSE(FLARIX_SOUND_MEMBER)
};

// The library's functions, or nullptr with the reason in why.
const pulsetable* pulse(std::string& why)
{
    static library lib("libpulse.so.0");
    static pulsetable table;
    static const bool ok = true FLARIX_PULSE(FLARIX_SOUND_GET);
    if (!ok)
        why = lib.error();
    return ok ? &table : nullptr;
}

constexpr std::int64_t million = 1000000;
constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t bytes(std::uint32_t ms)
{
    return rate / 1000 * ms * 2;
}
constexpr std::size_t chunk = 1024;

constexpr std::int64_t ns(std::int64_t bytes)
{
    return bytes / 2 * 1000 * million / rate;
}

// A time the server gave on the wall clock, on the monotonic clock: the
// server runs on this machine, whose clocks the server and flarix share.
std::int64_t fromwall(const timeval& tv)
{
    timespec wall;
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t now = monotonicns();
    const std::int64_t since = (std::int64_t(wall.tv_sec) - tv.tv_sec) * 1000 * million +
                               (std::int64_t(wall.tv_nsec) - std::int64_t(tv.tv_usec) * 1000);
    return now - since;
}

class pulseout final : public output {
public:
    pulseout(source& from, wakeup& woken, const pulsetable& pa) : from(from), woken(woken), pa(pa) {}
    ~pulseout() override;

    bool open(std::string& why);
    bool working() const override { return !failed.load(); }

private:
    // Until ready() or a failure, at most a second.
    template <typename F>
    bool await(F ready);
    void asked();
    // Until a new report, nothing is written; then writing takes up where
    // the stream plays.
    void restart();
    // False if one is on its way already.
    bool report();
    void place();
    // At the byte at, or where writing left off; false if nothing was.
    bool fill(std::int64_t at = -1);
    void look();
    // An operation's handle, which is none once the connection has failed.
    void done(pa_operation* o)
    {
        if (o)
            pa.pa_operation_unref(o);
    }

    static void onstate(pa_context* c, void* self);
    static void onstreamstate(pa_stream* s, void* self);
    static void onwrite(pa_stream*, std::size_t, void* self) { static_cast<pulseout*>(self)->asked(); }
    static void ontiming(pa_stream*, int ok, void* self)
    {
        if (ok)
            static_cast<pulseout*>(self)->place();
    }
    static void onserver(pa_context*, const pa_server_info* i, void* self);
    static void onwake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self)
    {
        static_cast<pulseout*>(self)->look();
    }

    source& from;
    wakeup& woken;
    const pulsetable& pa;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_io_event* watch = nullptr;
    std::atomic<bool> failed{false};
    bool answered = false;
    // PipeWire 0.3's pipewire-pulse counts the quantum that the graph plays
    // as played already (measured on 0.3.65); PipeWire 1's reports what is
    // heard (measured on 1.4.2). It asks for more as a cycle begins, where a
    // report tells best how far into its quantum the graph is.
    bool quantumunsaid = false;
    // The main loop's alone.
    bool corked = true;
    bool placed = false;     // origin holds
    bool anew = false;       // the next write goes where the stream plays
    bool settled = false;    // from a report asked for as the server asked for more
    int reporting = 0;       // reports on their way
    int outdated = 0;        // of them, those asked for before a cork or a flush
    std::int64_t origin = 0;    // when the stream's first byte is heard
    std::int64_t placedat = 0;  // when origin was found
    std::int16_t samples[chunk];
};

void pulseout::onstate(pa_context* c, void* self)
{
    auto* p = static_cast<pulseout*>(self);
    if (!PA_CONTEXT_IS_GOOD(p->pa.pa_context_get_state(c)))
        p->failed.store(true);
}

void pulseout::onstreamstate(pa_stream* s, void* self)
{
    auto* p = static_cast<pulseout*>(self);
    if (!PA_STREAM_IS_GOOD(p->pa.pa_stream_get_state(s)))
        p->failed.store(true);
}

void pulseout::onserver(pa_context*, const pa_server_info* i, void* self)
{
    auto* p = static_cast<pulseout*>(self);
    // "PulseAudio (on PipeWire 0.3.65)"
    static constexpr char on[] = "PipeWire ";
    const char* pipewire = i && i->server_name ? std::strstr(i->server_name, on) : nullptr;
    p->quantumunsaid = pipewire && std::atoi(pipewire + sizeof on - 1) < 1;
    p->answered = true;
}

template <typename F>
bool pulseout::await(F ready)
{
    const std::int64_t until = monotonicns() + 1000 * million;
    for (;;) {
        pa.pa_threaded_mainloop_lock(loop);
        const bool done = ready();
        pa.pa_threaded_mainloop_unlock(loop);
        if (done)
            return true;
        if (failed.load() || monotonicns() > until)
            return false;
        sleepuntil(monotonicns() + 2 * million);
    }
}

bool pulseout::open(std::string& why)
{
    loop = pa.pa_threaded_mainloop_new();
    if (!loop) {
        why = "no main loop";
        return false;
    }
    pa_mainloop_api* api = pa.pa_threaded_mainloop_get_api(loop);
    context = pa.pa_context_new(api, "flarix");
    if (!context) {
        why = "no context";
        return false;
    }
    pa.pa_context_set_state_callback(context, onstate, this);
    if (pa.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        why = pa.pa_strerror(pa.pa_context_errno(context));
        return false;
    }
    {
        nosignals masked;
        if (pa.pa_threaded_mainloop_start(loop) < 0) {
            why = "no main loop thread";
            return false;
        }
    }
    auto error = [&] {
        pa.pa_threaded_mainloop_lock(loop);
        const int e = pa.pa_context_errno(context);
        pa.pa_threaded_mainloop_unlock(loop);
        why = e != 0 ? pa.pa_strerror(e) : "the server did not answer";
        return false;
    };
    if (!await([&] { return pa.pa_context_get_state(context) == PA_CONTEXT_READY; }))
        return error();
    pa.pa_threaded_mainloop_lock(loop);
    done(pa.pa_context_get_server_info(context, onserver, this));
    pa.pa_threaded_mainloop_unlock(loop);
    if (!await([&] { return answered; }))
        return error();

    const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 1};
    // 20 ms in all, the server's own latency included, asked for 5 ms at a
    // time: well within the shortest phase, which is what the plan foresees.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytes(20);
    // Playing from the first write on, with no wait for a full buffer.
    attr.prebuf = 0;
    attr.minreq = bytes(5);
    attr.fragsize = std::uint32_t(-1);
    pa.pa_threaded_mainloop_lock(loop);
    stream = pa.pa_stream_new(context, "tone", &format, nullptr);
    bool connected = false;
    if (stream) {
        pa.pa_stream_set_state_callback(stream, onstreamstate, this);
        pa.pa_stream_set_write_callback(stream, onwrite, this);
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        connected = pa.pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
        watch = api->io_new(api, woken.fd(), PA_IO_EVENT_INPUT, onwake, this);
    }
    pa.pa_threaded_mainloop_unlock(loop);
    if (!connected || !await([&] { return pa.pa_stream_get_state(stream) == PA_STREAM_READY; }))
        return error();
    woken.wake();
    return true;
}

// In the main loop, as for every function below.
void pulseout::look()
{
    // Looked at again once the stream is ready, when open() wakes it.
    woken.take();
    if (!stream || pa.pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    // What is written from now on goes where the stream plays now, once a
    // report has told where that is and when it is heard. What the server
    // asked for while corked, it does not ask again.
    if (!corked && from.redo()) {
        done(pa.pa_stream_flush(stream, nullptr, nullptr));
        restart();
    }
    if (corked && !from.idle(monotonicns())) {
        done(pa.pa_stream_cork(stream, 0, nullptr, nullptr));
        corked = false;
        restart();
    }
}

void pulseout::asked()
{
    if (corked)
        return;
    if (from.idle(monotonicns())) {
        // What was queued is silence: dropped, so that the next tone is
        // heard as soon after it is asked for as the server allows.
        done(pa.pa_stream_cork(stream, 1, nullptr, nullptr));
        done(pa.pa_stream_flush(stream, nullptr, nullptr));
        corked = true;
        return;
    }
    // Once a second, for a sound card whose clock is not the machine's.
    if ((!settled || monotonicns() - placedat > 1000 * million) && report())
        settled = true;
    if (!anew)
        fill();
}

void pulseout::restart()
{
    placed = settled = false;
    anew = true;
    outdated = reporting;
    report();
}

bool pulseout::report()
{
    if (reporting > outdated)
        return false;
    pa_operation* o = pa.pa_stream_update_timing_info(stream, ontiming, this);
    if (!o)
        return false;
    ++reporting;
    pa.pa_operation_unref(o);
    return true;
}

// What the sink holds, read from the stream by read_index at the report's
// time, is heard within sink_usec; pipewire-pulse's sink has the rest of a
// quantum more to play. The stream then plays on at its rate, sample by
// sample, for as long as it is not flushed or corked.
void pulseout::place()
{
    --reporting;
    if (outdated > 0) {
        --outdated;
        return;
    }
    const pa_timing_info* t = pa.pa_stream_get_timing_info(stream);
    if (!t || t->write_index_corrupt || t->read_index_corrupt) {
        settled = false;
        return;
    }
    std::int64_t sink = std::int64_t(t->sink_usec) * 1000;
    if (quantumunsaid)
        if (const pa_buffer_attr* a = pa.pa_stream_get_buffer_attr(stream))
            sink += ns(a->minreq);
    const std::int64_t at = fromwall(t->timestamp);
    origin = at + sink - ns(t->read_index);
    placed = true;
    placedat = monotonicns();
    if (anew) {
        // A millisecond ahead of where the server reads by the time the
        // samples reach it, so that none is dropped as late: a tone starts
        // there whole, from its edge.
        const std::int64_t ahead = (placedat - at + million) * rate / (1000 * million);
        if (!fill(std::max(t->write_index, t->read_index + 2 * ahead)))
            settled = false;
        return;
    }
    fill();
}

bool pulseout::fill(std::int64_t at)
{
    if (!placed || corked || pa.pa_stream_get_state(stream) != PA_STREAM_READY)
        return false;
    const pa_timing_info* t = pa.pa_stream_get_timing_info(stream);
    std::size_t room = pa.pa_stream_writable_size(stream);
    if (!t || t->write_index_corrupt || room == std::size_t(-1))
        return false;
    if (at < 0)
        at = t->write_index;
    else
        room = std::size_t(std::max<std::int64_t>(std::int64_t(room) - (at - t->write_index), 0));
    const std::size_t frames = room / 2;
    if (frames == 0)
        return false;
    anew = false;
    const std::int64_t heard = origin + ns(at);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(chunk, frames - done);
        from.render(samples, n, heard + std::int64_t(done) * 1000 * million / rate);
        pa.pa_stream_write(stream, samples, n * 2, nullptr, done == 0 ? at : 0,
                           done == 0 ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE);
        done += n;
    }
    return true;
}

pulseout::~pulseout()
{
    if (!loop)
        return;
    pa.pa_threaded_mainloop_lock(loop);
    if (watch)
        pa.pa_threaded_mainloop_get_api(loop)->io_free(watch);
    if (stream) {
        pa.pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa.pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa.pa_stream_disconnect(stream);
        pa.pa_stream_unref(stream);
    }
    if (context) {
        pa.pa_context_set_state_callback(context, nullptr, nullptr);
        pa.pa_context_disconnect(context);
        pa.pa_context_unref(context);
    }
    pa.pa_threaded_mainloop_unlock(loop);
    pa.pa_threaded_mainloop_stop(loop);
    pa.pa_threaded_mainloop_free(loop);
}

}  // namespace

bool pulsehere()
{
    // A list of servers, or one on the network, is tried as it is.
    if (const char* named = std::getenv("PULSE_SERVER")) {
        const std::string server = named;
        if (server.find(' ') != std::string::npos)
            return true;
        if (server.rfind("unix:", 0) == 0)
            return socketat(server.substr(5));
        return server.empty() || server[0] != '/' || socketat(server);
    }
    return socketat(runtimedir() + "/pulse/native") || socketat("/run/pulse/native");
}

std::unique_ptr<output> openpulse(source& from, wakeup& woken, std::string& why)
{
    return openon<pulseout>(pulse(why), from, woken, why);
}

}  // namespace rt::sound
