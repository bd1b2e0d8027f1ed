// A file descriptor closed when its holder ends.
#pragma once

#include <unistd.h>

namespace rt {

class fdholder {
public:
    explicit fdholder(int fd) : fd_(fd) {}
    ~fdholder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    fdholder(const fdholder&) = delete;
    fdholder& operator=(const fdholder&) = delete;
    // -1 when it holds none.
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace rt
