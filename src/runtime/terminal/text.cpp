#include "runtime/common/edition.h"
#include "runtime/runtime.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

namespace rt {

namespace term {

void session::write(const char* bytes, std::size_t size)
{
    text.write(bytes, size);
    if (shown)
        shown->write(bytes, size);
}

void session::settle()
{
    text.settle();
    if (shown)
        shown->settle();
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
    term::session& s = term::current();
    s.settle();
    if (!s.dumb())
        term::ttywrite("\x1b[H\x1b[2J");
}

}  // namespace rt
