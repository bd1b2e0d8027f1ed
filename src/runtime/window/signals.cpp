#include "runtime/window/signals.h"

#include "runtime/common/speaker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace rt::win {

namespace {

void terminate(int sig)
{
    speakersilence();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onterminate(int sig)
{
    int e = errno;
    terminate(sig);
    errno = e;
}

void onpipe(int sig, siginfo_t* info, void*)
{
    // Our own write to a closed pipe fails with EPIPE and is reported when
    // the program ends; only a SIGPIPE sent by someone else ends it.
    if (info->si_code == SI_USER && info->si_pid == getpid())
        return;
    int e = errno;
    terminate(sig);
    errno = e;
}

}  // namespace

void catchsignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onterminate;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = onpipe;
    sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace rt::win
