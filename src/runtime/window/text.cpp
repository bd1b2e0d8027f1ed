/*
 * Puts the program's text on the window's text screen and, where that is redirected, on standard
 * output. Writing only alters cells and marks them changed; settle() does the drawing, so many
 * writes cost one repaint.
 */
#include "runtime/common/edition.h"
#include "runtime/runtime.h"
#include "runtime/window/session.h"

namespace rt {

namespace win {

void session::write(const char* bytes, std::size_t size)
{
    screen.write(bytes, size);
    changed = true;
    if (tooutput)
        text.write(bytes, size);
}

void session::settle()
{
    text.settle();
    if (ingraphics() || !changed)
        return;
    paint(screen, glyphs, true, pixels.data());
    view.showtext(pixels.data());
    view.sync();
    changed = false;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    SDL_FlushEvent(SDL_SYSWMEVENT);
    // The flushed events may include half of a key, so reading starts afresh, with the keys still
    // held named again.
    reader = keymap();
    reader.holding(view.heldkeys());
    keys.clear();
}

void session::clear()
{
    text.settle();
    screen.clear();
    changed = true;
}

}  // namespace win

void writetext(const char* text, std::size_t size)
{
    win::current().write(text, size);
}

void settletext()
{
    win::current().settle();
}

void clrscr()
{
    win::current().clear();
}

}  // namespace rt
