#include "runtime/runtime.h"
#include "runtime/terminal/session.h"

#include <cstdlib>

namespace rt {

void delay(unsigned short ms)
{
    term::current().clock.wait(ms);
}

void sound(unsigned short) {}

void nosound() {}

void exit(int status)
{
    std::exit(status);
}

}  // namespace rt
