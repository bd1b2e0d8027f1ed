// How a child process ended: with an exit code, or killed by a signal.
#pragma once

#include <cstring>
#include <ostream>

#include <sys/wait.h>

namespace support {

struct exitstatus {
    bool signaled = false;
    int value = 0;  // the exit code, or the signal number when signaled

    static exitstatus exited(int code) { return {false, code}; }
    static exitstatus killed(int signal) { return {true, signal}; }
    // From the status that waitpid gives.
    static exitstatus ofwait(int status)
    {
        return WIFSIGNALED(status) ? killed(WTERMSIG(status)) : exited(WEXITSTATUS(status));
    }
};

inline bool operator==(const exitstatus& a, const exitstatus& b)
{
    return a.signaled == b.signaled && a.value == b.value;
}
inline bool operator!=(const exitstatus& a, const exitstatus& b) { return !(a == b); }

inline std::ostream& operator<<(std::ostream& os, const exitstatus& status)
{
    if (status.signaled)
        return os << "killed by signal " << status.value << " (" << strsignal(status.value) << ')';
    return os << "exited with " << status.value;
}

}  // namespace support
