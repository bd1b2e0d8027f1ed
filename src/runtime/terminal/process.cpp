#include "runtime/runtime.h"
#include "runtime/terminal/session.h"

namespace rt {

void delay(unsigned short ms)
{
    term::current().clock.wait(ms);
}

}  // namespace rt
