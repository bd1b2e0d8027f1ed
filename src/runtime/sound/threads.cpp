/*
 * Blocks signals in the calling thread while a nosignals lives, a mask that threads created
 * meanwhile inherit, and folds any number of wakes into one readable event until it is taken.
 */
#include "runtime/sound/threads.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rt::sound {

nosignals::nosignals()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
}

nosignals::~nosignals()
{
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

wakeup::wakeup() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

wakeup::~wakeup()
{
    if (event >= 0)
        ::close(event);
}

void wakeup::wake() noexcept
{
    // A signal handler can interrupt code that is about to read errno, so the write must leave it
    // as it was.
    const int saved = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(event, &one, sizeof one);
    errno = saved;
}

void wakeup::take() noexcept
{
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(event, &count, sizeof count);
}

bool wakeup::wait(int timeoutms) noexcept
{
    pollfd p{event, POLLIN, 0};
    if (::poll(&p, 1, timeoutms) <= 0)
        return false;
    take();
    return true;
}

}  // namespace rt::sound
