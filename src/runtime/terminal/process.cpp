#include "runtime/runtime.h"
#include "runtime/common/speaker.h"
#include "runtime/terminal/session.h"

#include <cstdlib>

namespace rt {

void delay(unsigned short ms)
{
    term::current().clock.wait(ms);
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
    std::exit(status);
}

}  // namespace rt
