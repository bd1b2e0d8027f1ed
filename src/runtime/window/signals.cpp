#include "runtime/window/signals.h"

#include "runtime/common/signalend.h"
#include "runtime/common/speaker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace rt::win {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> stopping{false};
int wake[2] = {-1, -1};

void onstop(int)
{
    const int saved = errno;
    stopping.store(true);
    const char byte = 0;
    // A full pipe has a wake waiting already.
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    errno = saved;
}

}  // namespace

void catchsignals()
{
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1;
    catchterminating(speakersilence);
    // Without the pipe a stop could not wake a wait: SIGTSTP then stops the
    // program at once, as it always did.
    if (wake[1] >= 0)
        catchsignal(SIGTSTP, signalhandler(onstop));
}

int wakefd()
{
    return wake[0];
}

bool stopasked()
{
    // Emptied first: a stop asked for after this wakes the next wait.
    char buf[64];
    while (::read(wake[0], buf, sizeof buf) > 0) {
    }
    return stopping.exchange(false);
}

void stopnow(bool group)
{
    struct sigaction old;
    struct sigaction dfl = signalhandler(SIG_DFL);
    sigaction(SIGTSTP, &dfl, &old);
    if (group)
        ::kill(0, SIGTSTP);
    else
        raise(SIGTSTP);
    sigaction(SIGTSTP, &old, nullptr);
}

}  // namespace rt::win
