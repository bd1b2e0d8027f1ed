#include "runtime/runtime.h"
#include "runtime/window/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace rt {

const textout cout;

const textout& textout::operator<<(const char* text) const
{
    win::current().write(text, std::strlen(text));
    return *this;
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        std::vector<char> text(std::size_t(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        win::current().write(text.data(), std::size_t(size));
    }
    va_end(again);
    return size;
}

void clrscr()
{
    win::session& s = win::current();
    s.text.settle();
    s.screen.clear();
    s.changed = true;
}

}  // namespace rt
