#include "runtime/common/speaker.h"

#include "runtime/common/tone.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rt {

namespace {

// Shared with the audio thread and with signal handlers, so never a lock.
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::atomic<unsigned> playing{0};  // hz the audio callback plays, 0 for none
std::atomic<int> console{-1};      // the console whose tone is in use

SDL_AudioDeviceID device = 0;
squarewave wave;  // the audio thread's alone while the device is open
bool asked = false;
char problem[256] = "";

void feed(void*, Uint8* stream, int len)
{
    unsigned hz = playing.load(std::memory_order_relaxed);
    if (hz != 0)
        wave.start(hz);
    else
        wave.stop();
    wave.fill(reinterpret_cast<std::int16_t*>(stream), std::size_t(len) / sizeof(std::int16_t));
}

// libasound and SDL's drivers write their complaints straight to standard
// error, which may be the screen that is about to flash; SDL's error text
// says what matters.
class quietstderr {
public:
    quietstderr()
    {
        std::fflush(stderr);
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            dup2(null, 2);
        if (null >= 0)
            close(null);
    }
    ~quietstderr()
    {
        if (saved_ < 0)
            return;
        dup2(saved_, 2);
        close(saved_);
    }
    quietstderr(const quietstderr&) = delete;
    quietstderr& operator=(const quietstderr&) = delete;

private:
    int saved_;
};

// On failure leaves SDL's reason in why.
bool opendevice(char* why, std::size_t size)
{
    quietstderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::snprintf(why, size, "%s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = int(squarewave::rate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    // 10 ms: a whole number of milliseconds, which SDL's file output needs
    // to keep pace with the clock.
    want.samples = 480;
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

    char why[160];
    if (opendevice(why, sizeof why))
        return true;

    char type;
    if (consolefd < 0 || ioctl(consolefd, KDGKBTYPE, &type) != 0) {
        std::snprintf(problem, sizeof problem, "flarix: no sound: %s, and not on a Linux console", why);
        return false;
    }
    if (ioctl(consolefd, KIOCSOUND, 0) != 0) {
        std::snprintf(problem, sizeof problem, "flarix: no sound: %s, and the console's tone is not allowed (%s)",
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
        ioctl(fd, KIOCSOUND, 1193180 / hz);
    else
        playing.store(hz);
}

void speakernosound()
{
    playing.store(0);
    int fd = console.load();
    if (fd >= 0)
        ioctl(fd, KIOCSOUND, 0);
}

void speakersilence() noexcept
{
    int saved = errno;
    playing.store(0);
    int fd = console.load();
    if (fd >= 0)
        ioctl(fd, KIOCSOUND, 0);
    errno = saved;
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
