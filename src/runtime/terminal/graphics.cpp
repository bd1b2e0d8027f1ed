#include "runtime/common/edition.h"
#include "runtime/terminal/abilities.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>

namespace rt {

namespace {

// A terminal may report any size up to 65535 by 65535, and filling that
// would take gigabytes at every phase. An 8K monitor in a 4 by 8 pixel font
// holds 1920 columns and 540 rows; cells beyond these bounds are left alone.
constexpr unsigned short maxrows = 1024;
constexpr unsigned short maxcols = 2048;

// The PC's colour order (blue first) against ANSI's (red first).
constexpr int ansiorder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the terminal showed it can show, at graphics start-up.
term::abilities shows;
// Each frame's bytes, in one buffer that keeps its size.
std::string frame;

void append(std::string& out, unsigned value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        out += digits[--n];
}

void appendhex(std::string& out, unsigned char value)
{
    constexpr char hex[] = "0123456789abcdef";
    out += hex[value >> 4];
    out += hex[value & 15];
}

constexpr int cubelevels[6] = {0, 95, 135, 175, 215, 255};

// The nearest of the 256-colour palette's cube (16 to 231) and grey ramp
// (232 to 255), which themes leave as they are.
unsigned nearest256(const rgb& c)
{
    auto step = [&](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(cubelevels[i] - v) < std::abs(cubelevels[best] - v))
                best = i;
        return best;
    };
    auto distance = [&](int r, int g, int b) {
        return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
    };
    const int r = step(c.r), g = step(c.g), b = step(c.b);
    unsigned best = unsigned(16 + 36 * r + 6 * g + b);
    int bestdistance = distance(cubelevels[r], cubelevels[g], cubelevels[b]);
    for (int i = 0; i < 24; ++i) {
        const int grey = 8 + 10 * i;
        if (distance(grey, grey, grey) < bestdistance) {
            bestdistance = distance(grey, grey, grey);
            best = unsigned(232 + i);
        }
    }
    return best;
}

// What an index of the 256-colour palette's cube or grey ramp shows.
rgb shown256(unsigned index)
{
    if (index >= 232) {
        const auto grey = static_cast<unsigned char>(8 + 10 * (index - 232));
        return {grey, grey, grey};
    }
    const unsigned i = index - 16;
    return {static_cast<unsigned char>(cubelevels[i / 36]), static_cast<unsigned char>(cubelevels[i / 6 % 6]),
            static_cast<unsigned char>(cubelevels[i % 6])};
}

void colourcode(std::string& out, term::colours mode, const rgb& c, int index)
{
    switch (mode) {
    case term::colours::indexed256:
        out += "\x1b[48;5;";
        append(out, nearest256(c));
        out += 'm';
        break;
    case term::colours::direct:
        out += "\x1b[48;2;";
        append(out, c.r);
        out += ';';
        append(out, c.g);
        out += ';';
        append(out, c.b);
        out += 'm';
        break;
    case term::colours::ansi16:
        out += index < 8 ? "\x1b[4" : "\x1b[10";
        append(out, unsigned(ansiorder[index & 7]));
        out += 'm';
        break;
    case term::colours::linuxconsole:
        // Slot 1 of the console's palette takes the exact colour; every cell
        // shows slot 1 as its background.
        out += "\x1b]P1";
        appendhex(out, c.r);
        appendhex(out, c.g);
        appendhex(out, c.b);
        out += "\x1b[41m";
        break;
    }
}

}  // namespace

bool hasgraphics()
{
    term::session& s = term::current();
    s.warningpassed();
    return !s.dumb();
}

int opengraphics()
{
    term::session& s = term::current();
    shows = term::findabilities(s.keys());
    s.releasetext();
    s.titles(shows.titlestack);
    term::entergraphics(shows.mode == term::colours::linuxconsole, shows.sync, shows.background);
    term::probebackground(s.keys(), shows);
    return term::ttyfd();
}

void fill(int colour, const rgb& c)
{
    term::current().settle();
    term::settle(term::current().keys(), shows);
    winsize ws{};
    if (ioctl(term::ttyfd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        ws.ws_row = 24;
        ws.ws_col = 80;
    }
    ws.ws_row = std::min(ws.ws_row, maxrows);
    ws.ws_col = std::min(ws.ws_col, maxcols);
    frame.clear();
    if (shows.sync)
        frame += "\x1b[?2026h";
    // The default background is what the terminal paints its border in: the
    // cells take it too, so that one repaint floods border and cells alike.
    // Until the terminal has said that it keeps it, the cells are painted
    // in the colour as well.
    if (!shows.background.empty()) {
        const rgb border = shows.mode == term::colours::indexed256 ? shown256(nearest256(c)) : c;
        frame += "\x1b]11;rgb:";
        appendhex(frame, border.r);
        frame += '/';
        appendhex(frame, border.g);
        frame += '/';
        appendhex(frame, border.b);
        frame += "\x1b\\";
    }
    if (shows.kept && !shows.background.empty())
        frame += "\x1b[49m";
    else
        colourcode(frame, shows.mode, c, colour);
    if (shows.bce) {
        frame += "\x1b[H\x1b[2J";
    } else {
        // Spaces, where the terminal would leave erased cells in its own
        // background colour.
        for (unsigned row = 1; row <= ws.ws_row; ++row) {
            frame += "\x1b[";
            append(frame, row);
            frame += ";1H";
            frame.append(ws.ws_col, ' ');
        }
    }
    if (shows.sync)
        frame += "\x1b[?2026l";
    term::writeframe(frame);
}

}  // namespace rt
