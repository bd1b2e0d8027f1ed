#include "runtime/common/textstream.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rt {

namespace {

constexpr std::size_t blocksize = 512;

}  // namespace

textstream::textstream(int stream) : fd(stream), onconsole(::isatty(stream) == 1)
{
    // Closed at exec: nothing is written to whatever is opened under its
    // number later on.
    if (::fcntl(stream, F_GETFD) < 0)
        firsterror = errno;
    buffer.reserve(2 * blocksize);
}

void appendcrlf(std::string& out, const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
}

void textstream::write(const char* text, std::size_t size)
{
    appendcrlf(buffer, text, size);
    if (!held)
        flushblocks();
    if (size > 0)
        openline = text[size - 1] != '\n';
}

void textstream::hold(bool on)
{
    held = on;
    if (!held)
        flushblocks();
}

void textstream::flushblocks()
{
    while (buffer.size() >= blocksize)
        writeout(blocksize);
}

void textstream::settle()
{
    if (onconsole)
        flush();
}

void textstream::flush()
{
    writeout(buffer.size());
}

void textstream::writeout(std::size_t size)
{
    std::size_t done = 0;
    while (firsterror == 0 && done < size) {
        ssize_t n = ::write(fd, buffer.data() + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A reader that takes nothing for a second is taken as gone.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                firsterror = EAGAIN;
        } else {
            firsterror = n < 0 ? errno : EIO;
        }
    }
    // Text that cannot be written is dropped: the failure is reported once,
    // when the program ends.
    buffer.erase(0, size);
}

}  // namespace rt
