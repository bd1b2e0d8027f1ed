/*
 * Encodes, checks and finds the 64-byte palette file. Loading opens the path, reads it into a
 * buffer one byte larger than the format and hands the bytes to decodedriver(), which tests size,
 * magic, header and checksum in turn. encodedriver() writes the same layout, so its output decodes
 * again. Failures travel up as result codes, which errormessage() turns into text.
 */
#include "runtime/common/driver.h"

#include "runtime/common/fdholder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {

constexpr unsigned char magic[8] = {'F', 'L', 'X', 'D', 'R', 'V', '\r', '\n'};
constexpr int version = 1;

}  // namespace

std::uint32_t crc32(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The term 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string encodedriver(const palette& colours)
{
    // Byte 11 is not written below; it keeps the 0 of this fill, which decodedriver() requires.
    std::string out(driversize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(p, magic, sizeof magic);
    p[8] = version & 0xFF;
    p[9] = version >> 8;
    p[10] = 16;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        p[12 + 3 * i] = colours[i].r;
        p[13 + 3 * i] = colours[i].g;
        p[14 + 3 * i] = colours[i].b;
    }
    // The checksum covers bytes 0 to 59, so it has to come after all of them are in place.
    std::uint32_t crc = crc32(p, 60);
    for (int i = 0; i < 4; ++i)
        p[60 + i] = (crc >> (8 * i)) & 0xFF;
    return out;
}

int decodedriver(const unsigned char* data, std::size_t size, palette& colours)
{
    if (size != driversize)
        return grinvaliddriver;
    if (std::memcmp(data, magic, sizeof magic) != 0)
        return grinvaliddriver;
    if ((data[8] | data[9] << 8) != version || data[10] != 16 || data[11] != 0)
        return grinvaliddriver;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= std::uint32_t(data[60 + i]) << (8 * i);
    if (stored != crc32(data, 60))
        return grinvaliddriver;
    // Reached only when every check has passed, so a refused file leaves the caller's palette as
    // it was.
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = {data[12 + 3 * i], data[13 + 3 * i], data[14 + 3 * i]};
    return grok;
}

namespace {

// absent: the file is not there at all, as against there and unreadable.
int readpath(const std::string& path, palette& colours, bool& absent)
{
    // O_NONBLOCK keeps the open of a FIFO with no writer from hanging; the file type is tested
    // afterwards on the open descriptor.
    fdholder fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    absent = fd.get() < 0 && errno == ENOENT;
    if (fd.get() < 0)
        return grfilenotfound;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return grioerror;
    // A regular file of, say, 100 bytes passes here, but the loop below stops at 65 and
    // decodedriver() refuses that size.
    if (!S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size > off_t(drivermax))
        return grinvaliddriver;
    // Read one byte past what the format allows, so that a file that grew
    // since fstat is still caught.
    unsigned char buf[driversize + 1];
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
    // file ends.
    while (got < sizeof buf) {
        ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return grioerror;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    if (got == 0)
        return grinvaliddriver;
    return decodedriver(buf, got, colours);
}

// The folder installed beside the program's own: FLARIX_DATA_FROM_BIN is
// the path from the folder of the installed program to it, so that a
// DESTDIR, a --prefix chosen at install time and a moved tree work alike.
std::string installedfolder()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    // readlink() adds no terminator and cuts a long path without an error, so a full buffer counts
    // as a failure.
    if (n <= 0 || std::size_t(n) >= sizeof self)
        return {};
    std::string path(self, std::size_t(n));
    // The slash is kept: /usr/bin/x gives /usr/bin/ before the relative path is added.
    return path.substr(0, path.rfind('/') + 1) + FLARIX_DATA_FROM_BIN;
}

}  // namespace

int readdriver(const char* dir, palette& colours)
{
    bool absent = false;
    return readpath(dir && *dir ? std::string(dir) + "/" + drivername : drivername, colours, absent);
}

int loaddriver(const char* dir, palette& colours)
{
    if (dir && *dir)
        return readdriver(dir, colours);
    bool absent = false;
    const int code = readpath(drivername, colours, absent);
    // Only a missing file leads to the installed folder; one that is there but unreadable or
    // invalid keeps its own code.
    const std::string installed = absent ? installedfolder() : std::string();
    return installed.empty() ? code : readdriver(installed.c_str(), colours);
}

const char* errormessage(int code)
{
    static char text[40];
    switch (code) {
    case grok:
        return "No error";
    case grnotdetected:
        return "No display that can show graphics";
    case grfilenotfound:
        return "Device driver file not found (EGAVGA.BGI)";
    case grinvaliddriver:
        return "Invalid device driver file (EGAVGA.BGI)";
    case grnomemory:
        return "Not enough memory to load driver";
    case grioerror:
        return "Graphics I/O error";
    }
    std::snprintf(text, sizeof text, "Graphics error (%d)", code);
    return text;
}

}  // namespace rt
