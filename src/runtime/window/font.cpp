#include "runtime/window/font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rt::win {

namespace {

// Console fonts are a few kilobytes; this only stops a runaway read.
constexpr std::size_t filemax = 1 << 20;

struct gzcloser {
    void operator()(gzFile f) const { gzclose_r(f); }
};

std::runtime_error bad(const char* path, const std::string& why)
{
    return std::runtime_error(std::string("cannot use the font ") + path + ": " + why);
}

std::vector<unsigned char> slurp(const char* path)
{
    errno = 0;
    std::unique_ptr<gzFile_s, gzcloser> in(gzopen(path, "rb"));
    if (!in)
        throw bad(path, errno != 0 ? std::strerror(errno) : "out of memory");
    std::vector<unsigned char> data;
    unsigned char buf[8192];
    for (;;) {
        int n = gzread(in.get(), buf, sizeof buf);
        if (n < 0) {
            int code;
            const char* why = gzerror(in.get(), &code);
            throw bad(path, code == Z_ERRNO ? std::strerror(errno) : why);
        }
        if (n == 0)
            return data;
        data.insert(data.end(), buf, buf + n);
        if (data.size() > filemax)
            throw bad(path, "too large for a console font");
    }
}

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The layout both versions share once their headers are read.
struct layout {
    std::size_t glyphs = 0;
    std::size_t start = 0;  // of the glyph bitmaps
    std::size_t table = 0;  // of the Unicode table
};

// Gives glyph g to code point cp when cp is one of ours and has none yet.
void assign(font& f, std::vector<bool>& given, const std::vector<unsigned char>& data, const layout& l,
            std::size_t g, std::uint32_t cp)
{
    if (cp > 0xFF || given[cp])
        return;
    std::memcpy(f[cp].data(), data.data() + l.start + g * glyphheight, glyphheight);
    given[cp] = true;
}

// PSF1's table: for each glyph, 16-bit code points up to 0xFFFF; after a
// 0xFFFE come sequences of combining characters, which a byte never is.
void psf1table(font& f, const std::vector<unsigned char>& data, const layout& l)
{
    std::vector<bool> given(256);
    std::size_t g = 0;
    bool sequences = false;
    for (std::size_t i = l.table; i + 1 < data.size() && g < l.glyphs; i += 2) {
        std::uint32_t v = data[i] | data[i + 1] << 8;
        if (v == 0xFFFF) {
            ++g;
            sequences = false;
        } else if (v == 0xFFFE) {
            sequences = true;
        } else if (!sequences) {
            assign(f, given, data, l, g, v);
        }
    }
}

// PSF2's table: for each glyph, UTF-8 code points up to a 0xFF byte; 0xFE
// starts the sequences.
void psf2table(font& f, const std::vector<unsigned char>& data, const layout& l)
{
    std::vector<bool> given(256);
    std::size_t g = 0;
    bool sequences = false;
    std::size_t i = l.table;
    while (i < data.size() && g < l.glyphs) {
        unsigned char b = data[i];
        if (b == 0xFF) {
            ++g;
            sequences = false;
            ++i;
            continue;
        }
        if (b == 0xFE) {
            sequences = true;
            ++i;
            continue;
        }
        // Only one- and two-byte forms can be code points up to 0xFF;
        // anything longer, or broken, is passed over byte by byte.
        if (b < 0x80) {
            if (!sequences)
                assign(f, given, data, l, g, b);
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < data.size() && (data[i + 1] & 0xC0) == 0x80) {
            if (!sequences)
                assign(f, given, data, l, g, std::uint32_t(b & 0x1F) << 6 | (data[i + 1] & 0x3F));
            i += 2;
        } else {
            ++i;
        }
    }
}

}  // namespace

font readfont(const char* path)
{
    const std::vector<unsigned char> data = slurp(path);
    layout l;
    bool table = false;
    bool psf2 = false;
    std::size_t height = 0;
    std::size_t width = 0;
    std::size_t charsize = 0;
    if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        l.glyphs = data[2] & 0x01 ? 512 : 256;
        table = (data[2] & 0x06) != 0;
        charsize = height = data[3];
        width = 8;
        l.start = 4;
    } else if (data.size() >= 32 && le32(data.data()) == 0x864AB572) {
        psf2 = true;
        l.start = le32(data.data() + 8);
        table = (le32(data.data() + 12) & 1) != 0;
        l.glyphs = le32(data.data() + 16);
        charsize = le32(data.data() + 20);
        height = le32(data.data() + 24);
        width = le32(data.data() + 28);
        if (l.start < 32 || l.start > data.size() || l.glyphs > filemax)
            throw bad(path, "broken PSF2 header");
    } else {
        throw bad(path, "not a PSF console font");
    }
    if (width != glyphwidth || height != glyphheight || charsize != glyphheight)
        throw bad(path, "not an 8x16 font");
    if (!table)
        throw bad(path, "no Unicode table");
    l.table = l.start + l.glyphs * charsize;
    if (l.table > data.size())
        throw bad(path, "cut short");
    font f{};
    if (psf2)
        psf2table(f, data, l);
    else
        psf1table(f, data, l);
    return f;
}

}  // namespace rt::win
