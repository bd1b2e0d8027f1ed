// The operations that work alike in every device edition; compiled into each.
#include "runtime/common/driver.h"
#include "runtime/common/edition.h"
#include "runtime/common/ending.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace rt {

const textout cout;

const textout& textout::operator<<(const char* text) const
{
    writetext(text, std::strlen(text));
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
        writetext(text.data(), std::size_t(size));
    }
    va_end(again);
    return size;
}

const char* grapherrormsg(int errorcode)
{
    return errormessage(errorcode);
}

void sound(unsigned short hz)
{
    speakersound(hz);
}

void nosound()
{
    speakernosound();
}

void exit(int status)
{
    endwith(status);
}

}  // namespace rt
