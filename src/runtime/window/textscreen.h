// The PC's 80 by 25 text screen: the byte in each cell and the cursor, moved
// by text as the BIOS moves it, and drawn with a bitmap font.
#pragma once

#include "runtime/window/font.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace rt::win {

class textscreen {
public:
    static constexpr int cols = 80;
    static constexpr int rows = 25;
    static constexpr int width = cols * glyphwidth;
    static constexpr int height = rows * glyphheight;

    textscreen() { clear(); }

    // Blanks the screen and homes the cursor.
    void clear();
    // '\n' is a line end, CR LF; CR, LF, tab and backspace move the cursor,
    // bell is ignored, and every other byte is shown. Text wraps at the last
    // column and scrolls the screen up at the last row.
    void write(const char* text, std::size_t size);

    unsigned char at(int row, int col) const { return cells[std::size_t(row * cols + col)]; }
    int row() const { return cursorrow; }
    int col() const { return cursorcol; }

private:
    void put(unsigned char c);
    void linefeed();

    std::array<unsigned char, cols * rows> cells;
    int cursorrow = 0;
    int cursorcol = 0;
};

inline constexpr std::uint32_t textcolour = 0xFFAAAAAA;  // light grey, ARGB
inline constexpr std::uint32_t backcolour = 0xFF000000;

// Draws s in light grey on black into width x height ARGB pixels, with the
// cursor as an underline where it is shown.
void paint(const textscreen& s, const font& f, bool cursor, std::uint32_t* pixels);

}  // namespace rt::win
