// What the sound threads share: they take no signals, so that the handlers
// always run on the program's own thread, and they are woken through an
// eventfd, which a signal handler may write too.
#pragma once

#include <csignal>

namespace rt::sound {

// Threads started while it lives take no signals.
class nosignals {
public:
    nosignals();
    ~nosignals();
    nosignals(const nosignals&) = delete;
    nosignals& operator=(const nosignals&) = delete;

private:
    sigset_t was;
};

class wakeup {
public:
    wakeup();
    ~wakeup();
    wakeup(const wakeup&) = delete;
    wakeup& operator=(const wakeup&) = delete;

    int fd() const { return event; }
    void wake() noexcept;
    void take() noexcept;
    // Until woken or timeoutms have passed; true if woken.
    bool wait(int timeoutms) noexcept;

private:
    int event;
};

}  // namespace rt::sound
