#include "runtime/common/speaker.h"

#include "runtime/common/clock.h"
#include "runtime/common/tone.h"
#include "runtime/sound/output.h"
#include "runtime/sound/threads.h"
#include "runtime/sound/timeline.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <linux/kd.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>

namespace rt {

namespace {

constexpr std::int64_t million = 1000000;
// A stream that has held silence this long pauses.
constexpr std::int64_t idlens = 1000 * million;
// How long after losing its server the speaker waits for it, or one as
// good, to come back before it takes any way there is.
constexpr std::int64_t lookalike = 5000 * million;

// Each library is loaded only where it may be of use: a server's where its
// socket is, and ALSA's (whose configuration may load PulseAudio's too) once
// a tone is asked for and no server has answered.
struct backend {
    const char* name;
    std::unique_ptr<sound::output> (*open)(sound::source&, sound::wakeup&, std::string&);
    bool (*here)();  // nullptr: once a tone is asked for
};
constexpr backend backends[] = {
    {"PipeWire", sound::openpipewire, sound::pipewirehere},
    {"PulseAudio", sound::openpulse, sound::pulsehere},
    {"ALSA", sound::openalsa, nullptr},
};

// Shared by the program's thread, the speaker's thread that opens the
// streams, the streams' own threads and signal handlers; it outlives a
// thread that is left behind.
struct speakerstate final : sound::source, std::enable_shared_from_this<speakerstate> {
    void render(std::int16_t* out, std::size_t frames, std::int64_t heard) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            const std::int64_t quiet = silenced.load();
            if (quiet != obeyed) {
                obeyed = quiet;
                plan.silence(quiet);
            }
            plan.render(out, frames, heard);
        }
        renders.fetch_add(1);
    }

    bool idle(std::int64_t now) override
    {
        std::lock_guard<std::mutex> hold(lock);
        const std::int64_t quiet = plan.quietsince();
        return quiet >= 0 && now - quiet >= idlens;
    }

    bool redo() override { return redonow.exchange(false); }

    // The thread that opens the streams, and opens them again.
    void run();
    void closeoutput();

    std::mutex lock;
    sound::timeline plan;  // under lock
    std::int64_t obeyed = 0;  // the silence that plan has been told of
    std::atomic<std::int64_t> silenced{0};
    std::atomic<unsigned> renders{0};
    // A key withdrew a burst already made; the stream makes everything again
    // once the program has made its next calls, up to the next phase's wait.
    std::atomic<bool> wrong{false}, redonow{false};
    sound::wakeup woken;

    std::unique_ptr<sound::output> out;  // the thread's alone
    std::condition_variable changed;  // under lock, as are the three below
    bool stopping = false;
    bool stopped = false;
    std::string problem;

    int consolefd = -1;
    std::atomic<int> console{-1};  // while the console's tone plays
    std::atomic<const char*> device{nullptr};
    std::atomic<bool> asked{false};
};

// Only the program's thread changes it.
std::shared_ptr<speakerstate> current;

void consoleoff(const speakerstate& s) noexcept
{
    if (s.consolefd >= 0)
        ioctl(s.consolefd, KIOCSOUND, 0);
}

// The console's tone, where no stream plays and the console allows it.
std::string tryconsole(speakerstate& s)
{
    char type;
    if (s.consolefd < 0 || ioctl(s.consolefd, KDGKBTYPE, &type) != 0)
        return "not on a Linux console";
    if (ioctl(s.consolefd, KIOCSOUND, 0) != 0)
        return std::string("the console's tone is not allowed (") + std::strerror(errno) + ")";
    s.console.store(s.consolefd);
    s.device.store("the Linux console");
    return "";
}

void speakerstate::closeoutput()
{
    // A stream that a hung server holds up closes on a thread of its own,
    // left behind if it never does.
    std::thread([gone = std::move(out), keep = shared_from_this()]() mutable {
        gone.reset();
        keep.reset();
    }).detach();
}

void speakerstate::run()
{
    bool tried = false, lost = false, found = false;
    const char* lostname = nullptr;
    // Once a server has gone, only as good a way as the one lost is looked
    // for at first, so that the tone goes back to the server as it comes
    // back, rather than to a lesser way that happened to answer first.
    std::size_t rank = std::size(backends), upto = rank;
    std::int64_t lostat = 0;
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        if (out && !out->working()) {
            closeoutput();
            lost = true;
            lostname = device.exchange(nullptr);
            lostat = monotonicns();
            upto = rank + 1;
            problem = std::string(found ? "lost the sound for a while: " : "lost the sound: ") + lostname +
                      " went away";
            continue;
        }
        if (!out) {
            if (monotonicns() - lostat > lookalike)
                upto = std::size(backends);
            hold.unlock();
            std::string why;
            const bool tone = asked.load();
            for (rank = 0; rank < upto; ++rank) {
                const backend& b = backends[rank];
                std::string reason = "no server";
                if (b.here ? b.here() : tone)
                    out = b.open(*this, woken, reason);
                if (out)
                    break;
                why += (why.empty() ? "" : "; ") + std::string(b.name) + ": " + reason;
            }
            hold.lock();
            if (stopping)
                break;
            if (out) {
                console.store(-1);
                consoleoff(*this);
                device.store(backends[rank].name);
                if (lost) {
                    found = true;
                    problem = std::string("lost the sound for a while: ") + lostname + " went away";
                }
            } else if (!tried && !lost && tone) {
                const std::string onconsole = tryconsole(*this);
                if (!onconsole.empty())
                    problem = "no sound: " + why + ", and " + onconsole;
                tried = true;
            }
        }
        changed.wait_for(hold, std::chrono::milliseconds(out ? 250 : lost ? 500 : 1000));
    }
    hold.unlock();
    out.reset();
    hold.lock();
    stopped = true;
    changed.notify_all();
}

template <typename F>
void withplan(F f)
{
    if (!current)
        return;
    {
        std::lock_guard<std::mutex> hold(current->lock);
        f(current->plan, monotonicns());
    }
    current->woken.wake();
}

}  // namespace

void speakeropen(int consolefd)
{
    speakerclose();
    current = std::make_shared<speakerstate>();
    current->consolefd = consolefd;
    current->silenced.store(monotonicns());
    current->obeyed = current->silenced.load();
    sound::nosignals masked;
    std::thread([s = current] { s->run(); }).detach();
}

void speakersound(unsigned hz)
{
    if (!current)
        return;
    if (!current->asked.exchange(true)) {
        // What only a tone is looked for with is looked for now.
        std::lock_guard<std::mutex> hold(current->lock);
        current->changed.notify_all();
    }
    if (hz <= 18)
        return;
    const int fd = current->console.load();
    if (fd >= 0)
        ioctl(fd, KIOCSOUND, pcdivisor(hz));
    withplan([hz](sound::timeline& t, std::int64_t now) { t.sound(hz, now); });
}

void speakernosound()
{
    if (!current)
        return;
    // Even where the tone has just moved from the console to a stream.
    consoleoff(*current);
    withplan([](sound::timeline& t, std::int64_t now) { t.nosound(now); });
}

void speakerahead(std::int64_t begins, std::int64_t deadline, bool lit)
{
    withplan([=](sound::timeline& t, std::int64_t now) {
        t.ahead(begins, deadline, lit, now);
        if (current->wrong.exchange(false))
            current->redonow.store(true);
    });
}

void speakerkey()
{
    withplan([](sound::timeline& t, std::int64_t now) {
        if (t.withdraw(now))
            current->wrong.store(true);
    });
}

void speakersilence() noexcept
{
    speakerstate* s = current.get();
    if (!s)
        return;
    const int saved = errno;
    s->silenced.store(monotonicns());
    consoleoff(*s);
    s->woken.wake();
    errno = saved;
}

void speakerquiet()
{
    speakersilence();
    if (!current || !current->device.load())
        return;
    // A buffer made from now on is silent throughout, and the first has
    // been handed on once the next one is made.
    const unsigned from = current->renders.load();
    const std::int64_t until = monotonicns() + 50 * million;
    while (current->renders.load() - from < 2 && monotonicns() < until)
        sleepuntil(monotonicns() + million);
}

void speakerclose()
{
    if (!current)
        return;
    speakersilence();
    current->console.store(-1);
    std::unique_lock<std::mutex> hold(current->lock);
    current->stopping = true;
    current->changed.notify_all();
    current->changed.wait_for(hold, std::chrono::milliseconds(40), [] { return current->stopped; });
}

const char* speakerdevice()
{
    return current ? current->device.load() : nullptr;
}

const char* speakerproblem()
{
    if (!current || !current->asked.load())
        return nullptr;
    std::lock_guard<std::mutex> hold(current->lock);
    return current->problem.empty() ? nullptr : current->problem.c_str();
}

}  // namespace rt
