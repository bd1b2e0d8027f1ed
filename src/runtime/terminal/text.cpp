#include "runtime/common/edition.h"
#include "runtime/runtime.h"
#include "runtime/terminal/abilities.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

#include <sys/ioctl.h>

namespace rt {

namespace term {

namespace {

constexpr char erase[] = "\x1b[H\x1b[2J";

// Short enough for a window of a few cells: the flashing cannot start
// while it shows, and the keys that leave still do.
constexpr char notice[] =
    "flarix flashes the whole screen. Make this window larger to read its warning first, or press Q to quit.";

// The rows text takes in a window cols wide: lines wrap at the edge, tabs
// stop every 8 columns, and a line that fills the width exactly takes one.
long rowsfor(const std::string& text, unsigned cols)
{
    long rows = 1;
    unsigned col = 0;
    for (char c : text) {
        if (c == '\n') {
            ++rows;
            col = 0;
        } else if (c == '\r') {
            col = 0;
        } else {
            if (col == cols) {
                ++rows;
                col = 0;
            }
            col = c == '\t' ? std::min(cols, (col / 8 + 1) * 8) : col + 1;
        }
    }
    return rows;
}

}  // namespace

void session::write(const char* bytes, std::size_t size)
{
    // The text goes straight to the terminal: what is queued goes first.
    if (writing())
        drain(1000);
    text.write(bytes, size);
    if (shown)
        shown->write(bytes, size);
    page.append(bytes, size);
    presented = false;
}

void session::clear()
{
    settle();
    page.clear();
    presented = false;
    if (!plain)
        ttywrite(erase);
}

bool session::fits() const
{
    winsize ws{};
    if (::ioctl(ttyfd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return true;
    return rowsfor(page, ws.ws_col) <= long(ws.ws_row);
}

void session::present(bool redraw)
{
    presented = true;
    if (!fits()) {
        ttywrite(std::string(erase) + notice);
        noticed = true;
        input.shut();
        return;
    }
    // Text shown again after a stop or a resize was on the screen before,
    // unless only the notice was.
    const bool seen = redraw && !noticed;
    if (redraw || noticed) {
        std::string again = erase;
        appendcrlf(again, page.data(), page.size());
        ttywrite(again);
    }
    noticed = false;
    if (!seen) {
        input.prove(asked ? "" : firstquestions());
        asked = true;
    }
}

void session::settle()
{
    text.settle();
    if (shown)
        shown->settle();
    setmidline(screen().midline());
    if (!presented && !page.empty() && !plain && !passed)
        present(false);
}

void session::pump(int timeoutms)
{
    input.read(timeoutms);
    const woken w = input.takewoken();
    if ((w.resized || w.continued) && !plain && !passed)
        present(true);
}

}  // namespace term

void writetext(const char* text, std::size_t size)
{
    term::current().write(text, size);
}

void settletext()
{
    term::current().settle();
}

void clrscr()
{
    term::current().clear();
}

}  // namespace rt
