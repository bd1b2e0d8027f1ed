/*
 * Installs handlers that run one shared undo function and then let the signal end the process by
 * its default action. catchterminating() stores that function before it installs any handler, and
 * must come before catchfaults(), whose handler calls the same pointer unchecked.
 */
#include "runtime/common/signalend.h"

#include <cstring>
#include <unistd.h>

namespace rt {

namespace {

void (*undoing)() = nullptr;

[[noreturn]] void endbysignal(int sig)
{
    undoing();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // The signal is blocked while its own handler runs, so without this raise() would only leave
    // it pending and _exit() would end the program instead.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onterminate(int sig)
{
    endbysignal(sig);
}

void onpipe(int sig, siginfo_t* info, void*)
{
    // A failed write's SIGPIPE arrives as SI_USER with this process's own pid.
    if (info->si_code != SI_USER || info->si_pid != getpid())
        endbysignal(sig);
}

}  // namespace

struct sigaction signalhandler(void (*f)(int), int flags)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = f;
    sa.sa_flags = flags;
    return sa;
}

void catchsignal(int sig, const struct sigaction& sa)
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
        return;
    sigaction(sig, &sa, nullptr);
}

void catchterminating(void (*undo)())
{
    undoing = undo;
    for (int sig : terminatingsignals)
        catchsignal(sig, signalhandler(onterminate));
    struct sigaction pipe = signalhandler(nullptr, SA_SIGINFO);
    pipe.sa_sigaction = onpipe;
    catchsignal(SIGPIPE, pipe);
}

void catchfaults()
{
    for (int sig : faultsignals)
        catchsignal(sig, signalhandler(onterminate));
}

}  // namespace rt
