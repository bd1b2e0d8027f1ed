#include "runtime/common/textstream.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rt {

namespace {

constexpr std::size_t blocksize = 512;

}  // namespace

textstream::textstream(int fd) : fd_(fd), console_(::isatty(fd) == 1)
{
    // Closed at exec: nothing is written to whatever is opened under its
    // number later on.
    if (::fcntl(fd, F_GETFD) < 0)
        error_ = errno;
    buffer_.reserve(2 * blocksize);
}

void textstream::write(const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n')
            buffer_ += '\r';
        buffer_ += text[i];
    }
    if (!held_)
        flushblocks();
    if (size > 0)
        midline_ = text[size - 1] != '\n';
}

void textstream::hold(bool held)
{
    held_ = held;
    if (!held_)
        flushblocks();
}

void textstream::flushblocks()
{
    while (buffer_.size() >= blocksize)
        writeout(blocksize);
}

void textstream::settle()
{
    if (console_)
        flush();
}

void textstream::flush()
{
    writeout(buffer_.size());
}

void textstream::writeout(std::size_t size)
{
    std::size_t done = 0;
    while (error_ == 0 && done < size) {
        ssize_t n = ::write(fd_, buffer_.data() + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A reader that takes nothing for a second is taken as gone.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                error_ = EAGAIN;
        } else {
            error_ = n < 0 ? errno : EIO;
        }
    }
    // Text that cannot be written is dropped: the failure is reported once,
    // when the program ends.
    buffer_.erase(0, size);
}

}  // namespace rt
