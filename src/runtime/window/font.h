// The text screen's 8x16 bitmap font, read at run time from a Linux console
// font (PSF1 or PSF2, gzip-compressed or plain) and arranged by Latin-1 code
// through the font's Unicode table.
#pragma once

#include <array>
#include <cstdint>

namespace rt::win {

inline constexpr int glyphwidth = 8;
inline constexpr int glyphheight = 16;

// The PC's VGA font in Latin-1, from the Debian package fonty-rg.
inline constexpr const char* fontpath = "/usr/share/consolefonts/iso8859-1.psf.gz";

// One byte a pixel row, top row first, the leftmost pixel in the top bit.
using glyph = std::array<std::uint8_t, glyphheight>;

// By byte: Latin-1 codes, and ASCII below 128. A code the font has no glyph
// for is blank.
using font = std::array<glyph, 256>;

// Throws std::runtime_error naming the file and what is wrong with it.
font readfont(const char* path);

}  // namespace rt::win
