#include "runtime/common/signalend.h"

#include <unistd.h>

namespace rt {

void catchsignal(int sig, const struct sigaction& sa)
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
        return;
    sigaction(sig, &sa, nullptr);
}

void endbysignal(int sig)
{
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

bool ownpipe(const siginfo_t* info)
{
    return info->si_code == SI_USER && info->si_pid == getpid();
}

}  // namespace rt
