// The text screen as the BIOS moves text on it, and how it is drawn.
#include "runtime/window/textscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using rt::win::textscreen;

// Trailing blanks are dropped, so an untouched row reads as "", and a space written at the end of
// a row cannot be told from one never written.
std::string row(const textscreen& s, int r)
{
    std::string text;
    for (int c = 0; c < textscreen::cols; ++c)
        text += char(s.at(r, c));
    // The empty check comes first because back() on an empty string is undefined, and a blank row
    // shrinks to nothing.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

textscreen written(const std::string& text)
{
    textscreen s;
    s.write(text.data(), text.size());
    return s;
}

// Both ends are included and each number brings its own line end: lines(0, 24) holds 25 of them,
// enough to scroll once.
std::string lines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

TEST(TextScreen, MovesTheCursorAsAPcDoes)
{
    const std::string full(80, '#');
    // Only the rows listed are compared; row and col are the cursor's place afterwards, counted
    // from 0. In "a\tb\tc" the tabs go from 1 to 8 and from 9 to 16, so c leaves the cursor at 17.
    // After lines(0, 23) the cursor is on row 24; the 80 characters fill it and scroll, which
    // drops "0", moves them to row 23 and leaves y on row 24.
    struct {
        const char* name;
        std::string text;
        std::vector<std::pair<int, std::string>> rows;
        int row, col;
    } cases[] = {
        {"a line end is CR LF", "ab\ncd", {{0, "ab"}, {1, "cd"}}, 1, 2},
        {"CR goes back over the line", "abc\rX", {{0, "Xbc"}}, 0, 1},
        {"tab stops every 8 columns", "a\tb\tc", {{0, "a       b       c"}}, 0, 17},
        {"a tab at a stop moves a whole stop", "\t", {{0, ""}}, 0, 8},
        {"a tab from the last stop wraps", std::string(75, 'x') + "\tz", {{1, "z"}}, 1, 1},
        {"backspace moves left, not past the edge", "\bab\bX", {{0, "aX"}}, 0, 2},
        {"bell shows nothing", "a\ab", {{0, "ab"}}, 0, 2},
        {"the 80th column wraps at once", full, {{0, full}, {1, ""}}, 1, 0},
        {"a line end after 80 columns leaves a blank line", full + "\nx", {{0, full}, {1, ""}, {2, "x"}}, 2, 1},
        {"the 25th line end scrolls the screen up", lines(0, 24), {{0, "1"}, {23, "24"}, {24, ""}}, 24, 0},
        {"wrapping on the last row scrolls too", lines(0, 23) + full + "y",
         {{0, "1"}, {22, "23"}, {23, full}, {24, "y"}}, 24, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        textscreen s = written(c.text);
        for (const auto& [r, text] : c.rows)
            EXPECT_EQ(row(s, r), text) << "row " << r;
        EXPECT_EQ(s.row(), c.row);
        EXPECT_EQ(s.col(), c.col);
    }
}

TEST(TextScreen, ClearBlanksAndHomes)
{
    // 31 line ends scroll seven times and leave the cursor at row 24, column 3, so both
    // coordinates have to change for the checks below to pass.
    textscreen s = written(lines(0, 30) + "abc");
    s.clear();
    for (int r = 0; r < textscreen::rows; ++r)
        EXPECT_EQ(row(s, r), "") << "row " << r;
    EXPECT_EQ(s.row(), 0);
    EXPECT_EQ(s.col(), 0);
}

TEST(TextScreenPaint, GlyphsInLightGreyOnBlackWithTheCursorUnderneath)
{
    rt::win::font f{};
    // One byte for each of the 16 lines, the highest bit leftmost: 0x80 lights the cell's first
    // dot, 0x01 its last, 0x18 the two in the middle. All other glyphs stay blank.
    f['A'] = {0x80, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18};
    textscreen s;
    s.write("\n A", 3);  // 'A' at row 1, column 1; the cursor after it
    // A filler that shows up below as neither colour if paint leaves a pixel out.
    std::vector<std::uint32_t> px(textscreen::width * textscreen::height, 0x12345678);
    auto at = [&](int x, int y) { return px[std::size_t(y * textscreen::width + x)]; };
    // The second pass paints over the first one's pixels, so hiding the cursor must also wipe it.
    for (bool cursor : {true, false}) {
        SCOPED_TRACE(cursor ? "cursor shown" : "cursor hidden");
        rt::win::paint(s, f, cursor, px.data());
        std::vector<std::uint32_t> lit;
        for (int y = 0; y < textscreen::height; ++y)
            for (int x = 0; x < textscreen::width; ++x) {
                EXPECT_TRUE(at(x, y) == rt::win::textcolour || at(x, y) == rt::win::backcolour);
                if (at(x, y) == rt::win::textcolour)
                    lit.push_back(std::uint32_t(y * 10000 + x));
            }
        // The cell at row 1, column 1 starts at x 8, y 16. A dot is coded as y * 10000 + x, so
        // 160008 is the glyph's top left corner.
        std::vector<std::uint32_t> want = {16 * 10000 + 8, 17 * 10000 + 15};
        for (int x = 8; x < 16; ++x)
            want.push_back(std::uint32_t(18 * 10000 + x));
        if (cursor)
            for (int y : {29, 30})
                for (int x = 16; x < 24; ++x)
                    want.push_back(std::uint32_t(y * 10000 + x));
        want.push_back(31 * 10000 + 11);
        want.push_back(31 * 10000 + 12);
        // The scan collects lit dots in ascending order; sorting lets the expected ones be added
        // in any order.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(lit, want);
    }
}

}  // namespace
