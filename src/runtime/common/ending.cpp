/*
 * Keeps the status given to endwith() so that reportend() can end with 1 where output failed and
 * the status was still 0.
 */
#include "runtime/common/ending.h"

#include "runtime/common/speaker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace rt {

namespace {

// 0 also when main returned.
int status = 0;

}  // namespace

void endwith(int s)
{
    status = s;
    std::exit(s);
}

void reportend(const char* name, int outputerror)
{
    if (const char* problem = speakerproblem())
        std::fprintf(stderr, "%s: %s\n", name, problem);
    if (outputerror == 0)
        return;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name, std::strerror(outputerror));
    if (status == 0) {
        // _exit() flushes no stdio buffers, so this is done by hand first.
        std::fflush(stderr);
        _exit(1);
    }
}

}  // namespace rt
