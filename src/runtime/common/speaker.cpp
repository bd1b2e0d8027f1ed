#include "runtime/common/speaker.h"

#include "runtime/common/clock.h"
#include "runtime/common/quietstderr.h"
#include "runtime/common/tone.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rt {

namespace {

constexpr std::int64_t billion = 1000000000;

// A call of sound() (hz) or nosound() (0), with its time on the monotonic
// clock.
struct event {
    std::int64_t ns;
    unsigned hz;
};

// From the caller to the audio callback: one producer, one consumer, no lock.
class eventring {
public:
    // False when full.
    bool push(const event& e)
    {
        std::size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) == size)
            return false;
        slots[t % size] = e;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }
    const event* front() const
    {
        std::size_t h = head.load(std::memory_order_relaxed);
        return h == tail.load(std::memory_order_acquire) ? nullptr : &slots[h % size];
    }
    void pop() { head.store(head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Only while neither side runs.
    void clear()
    {
        head.store(0);
        tail.store(0);
    }

private:
    static constexpr std::size_t size = 64;
    event slots[size] = {};
    std::atomic<std::size_t> head{0}, tail{0};
};

// Shared with the audio thread and with signal handlers, so never a lock.
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);
eventring events;
// The newest call's hz, and whether a call found the ring full: the callback
// then drops what the ring holds and plays this instead.
std::atomic<unsigned> wanted{0};
std::atomic<bool> lost{false};
// The time of the last speakersilence(): calls stamped before it are dropped,
// so a call that a signal handler interrupted cannot outlive the silence.
std::atomic<std::int64_t> silenced{0};
std::atomic<int> console{-1};  // the console whose tone is in use

SDL_AudioDeviceID device = 0;
// The audio thread's alone while the device is open.
squarewave wave;
std::int64_t heard = 0;  // the silence the callback has obeyed
std::atomic<unsigned> begun{0};  // buffers the callback was asked for

bool asked = false;
char problem[256] = "";

void apply(unsigned hz)
{
    if (hz != 0)
        wave.start(hz);
    else
        wave.stop();
}

// The buffer asked for at now holds [now - its length, now).
void feed(void*, Uint8* stream, int len)
{
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const std::size_t frames = std::size_t(len) / sizeof(std::int16_t);
    const std::int64_t now = monotonicns();
    const std::int64_t begin = now - std::int64_t(frames) * billion / squarewave::rate;

    begun.fetch_add(1);
    std::int64_t quiet = silenced.load();
    if (quiet != heard) {
        heard = quiet;
        wave.stop();
    }
    if (lost.exchange(false, std::memory_order_acquire)) {
        while (events.front())
            events.pop();
        apply(wanted.load(std::memory_order_acquire));
    }

    std::size_t done = 0;
    while (const event* e = events.front()) {
        if (e->ns >= now)
            break;
        if (e->ns > quiet) {
            std::int64_t at = e->ns <= begin ? 0 : (e->ns - begin) * squarewave::rate / billion;
            std::size_t i = std::min(std::size_t(at), frames);
            wave.fill(out + done, i - done);
            done = i;
            apply(e->hz);
        }
        events.pop();
    }
    wave.fill(out + done, frames - done);
}

void post(unsigned hz)
{
    if (device == 0)
        return;
    std::int64_t now = monotonicns();
    wanted.store(hz, std::memory_order_release);
    if (!events.push({now, hz}))
        lost.store(true, std::memory_order_release);
}

// The threads SDL starts for the sound take no signals: the handlers then
// always run on the program's own thread, which they put back.
class nosignals {
public:
    nosignals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &was);
    }
    ~nosignals() { pthread_sigmask(SIG_SETMASK, &was, nullptr); }
    nosignals(const nosignals&) = delete;
    nosignals& operator=(const nosignals&) = delete;

private:
    sigset_t was;
};

// On failure leaves SDL's reason in why.
bool opendevice(char* why, std::size_t size)
{
    quietstderr quiet;
    nosignals masked;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::snprintf(why, size, "%s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = int(squarewave::rate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    // 5 ms, the delay of every call: a whole number of milliseconds, which
    // SDL's file output needs to keep pace with the clock.
    want.samples = 240;
    want.callback = feed;
    // No changes allowed: SDL converts to whatever the hardware takes.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        std::snprintf(why, size, "%s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

}  // namespace

bool speakeropen(int consolefd)
{
    speakerclose();
    asked = false;
    problem[0] = '\0';
    wave = squarewave{};
    events.clear();
    wanted.store(0);
    lost.store(false);
    heard = silenced.load();

    char why[160];
    if (opendevice(why, sizeof why))
        return true;

    char type;
    if (consolefd < 0 || ioctl(consolefd, KDGKBTYPE, &type) != 0) {
        std::snprintf(problem, sizeof problem, "no sound: %s, and not on a Linux console", why);
        return false;
    }
    if (ioctl(consolefd, KIOCSOUND, 0) != 0) {
        std::snprintf(problem, sizeof problem, "no sound: %s, and the console's tone is not allowed (%s)",
                      why, std::strerror(errno));
        return false;
    }
    console.store(consolefd);
    return true;
}

void speakersound(unsigned hz)
{
    asked = true;
    if (hz <= 18)
        return;
    int fd = console.load();
    if (fd >= 0)
        ioctl(fd, KIOCSOUND, pcdivisor(hz));
    else
        post(hz);
}

void speakernosound()
{
    post(0);
    int fd = console.load();
    if (fd >= 0)
        ioctl(fd, KIOCSOUND, 0);
}

void speakersilence() noexcept
{
    int saved = errno;
    wanted.store(0, std::memory_order_release);
    silenced.store(monotonicns(), std::memory_order_release);
    int fd = console.load();
    if (fd >= 0)
        ioctl(fd, KIOCSOUND, 0);
    errno = saved;
}

void speakerquiet()
{
    speakersilence();
    if (device == 0)
        return;
    // A buffer asked for from now on is silent throughout, and the first
    // has been handed on once the next one is asked for.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const unsigned from = begun.load();
    const std::int64_t until = monotonicns() + 50 * billion / 1000;
    while (begun.load() - from < 2 && monotonicns() < until)
        sleepuntil(monotonicns() + billion / 1000);
}

void speakerclose()
{
    speakersilence();
    console.store(-1);
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

const char* speakerproblem()
{
    return asked && problem[0] != '\0' ? problem : nullptr;
}

}  // namespace rt
