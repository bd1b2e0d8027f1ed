/*
 * Swaps descriptor 2 for /dev/null and restores it from a duplicate on destruction; if no
 * duplicate could be made, nothing is redirected.
 */
#include "runtime/common/quietstderr.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace rt {

quietstderr::quietstderr()
{
    std::fflush(stderr);
    saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        dup2(null, 2);
    if (null >= 0)
        close(null);
}

quietstderr::~quietstderr()
{
    if (saved < 0)
        return;
    dup2(saved, 2);
    close(saved);
}

}  // namespace rt
