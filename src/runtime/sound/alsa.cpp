// The tone on ALSA's default device: a thread of its own keeps the device's
// buffer full, each write made for the time the device's delay says it will
// be heard.
#include "runtime/common/clock.h"
#include "runtime/sound/library.h"
#include "runtime/sound/output.h"
#include "runtime/sound/threads.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace rt::sound {

namespace {

#define FLARIX_ALSA(X)                                                                                    \
    X(snd_pcm_open)                                                                                      \
    X(snd_pcm_close) X(snd_pcm_set_params) X(snd_pcm_prepare) X(snd_pcm_drop) X(snd_pcm_avail_update)   \
        X(snd_pcm_delay) X(snd_pcm_writei) X(snd_pcm_recover) X(snd_strerror) X(snd_lib_error_set_handler)

struct alsatable {
    FLARIX_ALSA(FLARIX_SOUND_MEMBER)
};

// The library writes its complaints to standard error, which may be the
// screen that flashes; the reason returned says what matters.
void unheard(const char*, int, const char*, int, const char*, ...) {}

const alsatable* alsa(std::string& why)
{
    static library lib("libasound.so.2");
    static alsatable table;
    static const bool ok = true FLARIX_ALSA(FLARIX_SOUND_GET) && table.snd_lib_error_set_handler(unheard) == 0;
    if (!ok)
        why = lib.error();
    return ok ? &table : nullptr;
}

constexpr std::int64_t million = 1000000;
constexpr unsigned rate = 48000;
constexpr std::size_t chunk = 1024;
// The device's buffer, and how often it is topped up.
constexpr unsigned bufferus = 20000;
constexpr int everyms = 4;

class alsaout final : public output {
public:
    alsaout(source& from, wakeup& woken, const alsatable& snd) : from(from), woken(woken), snd(snd) {}
    ~alsaout() override;

    bool open(std::string& why);
    bool working() const override { return !failed.load(); }

private:
    void run();
    // False once the device cannot go on.
    bool feed();

    source& from;
    wakeup& woken;
    const alsatable& snd;
    snd_pcm_t* pcm = nullptr;
    std::thread feeder;
    std::atomic<bool> stopping{false}, failed{false};
    std::int16_t samples[chunk];
};

bool alsaout::open(std::string& why)
{
    int e = snd.snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (e < 0) {
        pcm = nullptr;
        why = snd.snd_strerror(e);
        return false;
    }
    e = snd.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1, bufferus);
    if (e < 0) {
        why = snd.snd_strerror(e);
        return false;
    }
    nosignals masked;
    feeder = std::thread([this] { run(); });
    return true;
}

bool alsaout::feed()
{
    snd_pcm_sframes_t avail = snd.snd_pcm_avail_update(pcm);
    if (avail < 0)
        return snd.snd_pcm_recover(pcm, int(avail), 1) == 0;
    while (avail > 0) {
        snd_pcm_sframes_t delay = 0;
        if (snd.snd_pcm_delay(pcm, &delay) < 0)
            delay = 0;
        const std::size_t n = std::min(chunk, std::size_t(avail));
        from.render(samples, n, monotonicns() + std::int64_t(delay) * 1000 * million / rate);
        const snd_pcm_sframes_t done = snd.snd_pcm_writei(pcm, samples, n);
        if (done == -EAGAIN)
            return true;
        if (done < 0)
            return snd.snd_pcm_recover(pcm, int(done), 1) == 0;
        avail -= done;
    }
    return true;
}

void alsaout::run()
{
    bool paused = false;
    while (!stopping.load()) {
        if (from.idle(monotonicns())) {
            // Stopped, the device takes nothing and may sleep.
            if (!paused)
                snd.snd_pcm_drop(pcm);
            paused = true;
            woken.wait(250);
            continue;
        }
        if (!paused && from.redo()) {
            snd.snd_pcm_drop(pcm);
            paused = true;
        }
        if (paused && snd.snd_pcm_prepare(pcm) < 0)
            break;
        paused = false;
        if (!feed())
            break;
        woken.wait(everyms);
    }
    if (!stopping.load())
        failed.store(true);
}

alsaout::~alsaout()
{
    stopping.store(true);
    woken.wake();
    if (feeder.joinable())
        feeder.join();
    if (pcm)
        snd.snd_pcm_close(pcm);
}

}  // namespace

std::unique_ptr<output> openalsa(source& from, wakeup& woken, std::string& why)
{
    return openon<alsaout>(alsa(why), from, woken, why);
}

}  // namespace rt::sound
