#include "runtime/common/edition.h"
#include "runtime/runtime.h"
#include "runtime/window/session.h"

namespace rt {

void writetext(const char* text, std::size_t size)
{
    win::current().write(text, size);
}

void clrscr()
{
    win::session& s = win::current();
    s.text.settle();
    s.screen.clear();
    s.changed = true;
}

}  // namespace rt
