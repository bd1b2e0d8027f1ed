#include "runtime/window/signals.h"

#include "runtime/common/signalend.h"
#include "runtime/common/speaker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace rt::win {

namespace {

[[noreturn]] void terminate(int sig)
{
    speakersilence();
    endbysignal(sig);
}

void onterminate(int sig)
{
    terminate(sig);
}

void onpipe(int sig, siginfo_t* info, void*)
{
    if (!ownpipe(info))
        terminate(sig);
}

}  // namespace

void catchsignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onterminate;
    for (int sig : terminatingsignals)
        catchsignal(sig, sa);
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = onpipe;
    catchsignal(SIGPIPE, sa);
}

}  // namespace rt::win
