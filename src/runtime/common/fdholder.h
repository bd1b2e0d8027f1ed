// A file descriptor closed when its holder ends.
#pragma once

#include <unistd.h>

namespace rt {

class fdholder {
public:
    explicit fdholder(int held) : fd(held) {}
    ~fdholder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    fdholder(const fdholder&) = delete;
    fdholder& operator=(const fdholder&) = delete;
    // -1 when it holds none.
    int get() const { return fd; }

private:
    int fd;
};

}  // namespace rt
