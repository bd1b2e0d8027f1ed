/*
 * Turns a stream of bytes into a grid of cells and a cursor, and the grid into pixels. write()
 * acts on the control bytes and passes the others to put(), which wraps through linefeed(). Both
 * leave the cursor inside the grid, so put() can store without a check.
 */
#include "runtime/window/textscreen.h"

#include <algorithm>

namespace rt::win {

namespace {

// The VGA's underline cursor in a 16-line cell.
constexpr int cursortop = 13;
constexpr int cursorbottom = 14;

}  // namespace

void textscreen::clear()
{
    cells.fill(' ');
    cursorrow = 0;
    cursorcol = 0;
}

void textscreen::write(const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n':
            cursorcol = 0;
            linefeed();
            break;
        case '\r':
            cursorcol = 0;
            break;
        case '\t':
            // At least one blank, erasing what it passes: column 8 goes to 16, and column 78 wraps
            // to 0, which ends the loop.
            do
                put(' ');
            while (cursorcol % 8 != 0);
            break;
        case '\b':
            if (cursorcol > 0)
                --cursorcol;
            break;
        case '\a':
            break;
        default:
            put(c);
        }
    }
}

void textscreen::put(unsigned char c)
{
    cells[std::size_t(cursorrow * cols + cursorcol)] = c;
    // Wraps at once, not at the next byte: 80 characters from column 0 and then '\n' leave an
    // empty row.
    if (++cursorcol == cols) {
        cursorcol = 0;
        linefeed();
    }
}

void textscreen::linefeed()
{
    if (cursorrow + 1 < rows) {
        ++cursorrow;
        return;
    }
    // The ranges overlap; copying forwards works because the target starts before the source.
    std::copy(cells.begin() + cols, cells.end(), cells.begin());
    std::fill(cells.end() - cols, cells.end(), ' ');
}

void paint(const textscreen& s, const font& f, bool cursor, std::uint32_t* pixels)
{
    for (int row = 0; row < textscreen::rows; ++row) {
        for (int line = 0; line < glyphheight; ++line) {
            std::uint32_t* out = pixels + std::size_t((row * glyphheight + line) * textscreen::width);
            const bool underline = cursor && row == s.row() && line >= cursortop && line <= cursorbottom;
            for (int col = 0; col < textscreen::cols; ++col) {
                unsigned bits = f[s.at(row, col)][std::size_t(line)];
                if (underline && col == s.col())
                    bits = 0xFF;
                // The high bit is the leftmost dot.
                for (int x = 0; x < glyphwidth; ++x)
                    *out++ = bits & (0x80u >> x) ? textcolour : backcolour;
            }
        }
    }
}

}  // namespace rt::win
