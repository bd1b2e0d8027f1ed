// Console fonts of both PSF versions, compressed or not, and what is wrong
// with files that are not one.
#include "runtime/window/font.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using rt::win::font;
using rt::win::readfont;

std::string le32(std::uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string le16(std::uint32_t v)
{
    return {char(v), char(v >> 8)};
}

// Glyph g's rows all hold the byte g + 1, so a glyph names where it came from.
std::string bitmaps(int count, int height)
{
    std::string out;
    for (int g = 0; g < count; ++g)
        out += std::string(std::size_t(height), char(g + 1));
    return out;
}

class ConsoleFont : public ::testing::Test {
protected:
    std::string plain(const std::string& bytes)
    {
        std::string path = dir / ("font" + std::to_string(++files) + ".psf");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string gzipped(const std::string& bytes)
    {
        std::string path = dir / ("font" + std::to_string(++files) + ".psf.gz");
        gzFile f = gzopen(path.c_str(), "wb");
        gzwrite(f, bytes.data(), unsigned(bytes.size()));
        gzclose(f);
        return path;
    }

    // Glyphs 0..3 of a font whose table says: 0 is 'A' and 'a', 1 is 'e'
    // with an acute accent and, in a sequence only, 'B', 2 is the euro sign,
    // 3 is 'A' again.
    static std::string psf2(int height = 16, bool table = true)
    {
        std::string out = le32(0x864AB572) + le32(0) + le32(32) + le32(table ? 1 : 0) + le32(4) +
                          le32(std::uint32_t(height)) + le32(std::uint32_t(height)) + le32(8);
        out += bitmaps(4, height);
        out += "Aa\xFF";
        out += "\xC3\xA9\xFE" "B\xCC\x81\xFF";
        out += "\xE2\x82\xAC\xFF";
        out += "A\xFF";
        return out;
    }

    // The same in PSF1, with 512 glyphs of which the table names the first
    // four.
    static std::string psf1(int height = 16, bool table = true)
    {
        std::string out = {0x36, 0x04, char(table ? 0x03 : 0x01), char(height)};
        out += bitmaps(512, height);
        out += le16('A') + le16('a') + le16(0xFFFF);
        out += le16(0xE9) + le16(0xFFFE) + le16('B') + le16(0x301) + le16(0xFFFF);
        out += le16(0x20AC) + le16(0xFFFF);
        out += le16('A') + le16(0xFFFF);
        return out;
    }

    support::tempdir dir{"flarix-font"};
    int files = 0;
};

TEST_F(ConsoleFont, Latin1CodesThroughTheUnicodeTable)
{
    struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"PSF2", plain(psf2())},
        {"PSF1, gzip", gzipped(psf1())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        font f = readfont(c.path.c_str());
        auto glyphof = [&](int code) { return f[std::size_t(code)][0]; };
        EXPECT_EQ(glyphof('A'), 1);  // the first glyph to claim a code keeps it
        EXPECT_EQ(glyphof('a'), 1);
        EXPECT_EQ(glyphof(0xE9), 2);
        EXPECT_EQ(glyphof('B'), 0);  // named in a sequence only
        EXPECT_EQ(glyphof(' '), 0);  // named by no glyph
        for (int code = 0; code < 256; ++code) {
            if (code != 'A' && code != 'a' && code != 0xE9) {
                EXPECT_EQ(f[std::size_t(code)], rt::win::glyph{}) << "code " << code;
            }
        }
        rt::win::glyph whole;
        whole.fill(1);
        EXPECT_EQ(f['A'], whole);
    }
}

TEST_F(ConsoleFont, ReadsTheConsoleFontTheWindowUses)
{
    font f = readfont(rt::win::fontpath);
    EXPECT_EQ(f[' '], rt::win::glyph{});
    for (int code : {int('A'), int('g'), int('!'), int('~'), 0xA9, 0xE9, 0xFF})
        EXPECT_NE(f[std::size_t(code)], rt::win::glyph{}) << "code " << code;
    EXPECT_NE(f['e'], f[0xE9]);
    EXPECT_NE(f['O'], f['0']);
}

TEST_F(ConsoleFont, SaysWhatIsWrongWithAFile)
{
    std::string cut = psf2();
    cut.resize(32 + 3 * 16);
    struct {
        const char* name;
        std::string path;
        const char* why;
    } cases[] = {
        {"missing", dir / "none.psf.gz", "No such file or directory"},
        {"a folder", dir.path(), "Is a directory"},
        {"empty", plain(""), "not a PSF console font"},
        {"not a font", plain("#!/bin/sh\necho hello\n"), "not a PSF console font"},
        {"a broken gzip stream", plain(std::string("\x1f\x8b\x08\x00", 4) + std::string(40, 'x')), "cannot use the font"},
        {"PSF1 8x14", plain(psf1(14)), "not an 8x16 font"},
        {"PSF2 8x8", plain(psf2(8)), "not an 8x16 font"},
        {"no table", plain(psf2(16, false)), "no Unicode table"},
        {"glyphs cut short", plain(cut), "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readfont(c.path.c_str());
            ADD_FAILURE() << "read as a font";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
