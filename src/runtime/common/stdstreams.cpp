#include "runtime/common/stdstreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rt {

void guardstreams()
{
    // open() takes the lowest free number, which is the closed stream's.
    for (int stream = 0; stream <= 2; ++stream)
        if (::fcntl(stream, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
}

}  // namespace rt
