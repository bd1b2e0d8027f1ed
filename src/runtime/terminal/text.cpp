#include "runtime/common/edition.h"
#include "runtime/runtime.h"
#include "runtime/terminal/session.h"
#include "runtime/terminal/tty.h"

namespace rt {

void writetext(const char* text, std::size_t size)
{
    term::current().write(text, size);
}

void clrscr()
{
    term::session& s = term::current();
    s.settle();
    if (!s.dumb)
        term::ttywrite("\x1b[H\x1b[2J");
}

}  // namespace rt
