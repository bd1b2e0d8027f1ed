// The settings that only the program knows, read from its state for the
// title: the run-time sees colours and waits, not rates and modes.
#include "flasher/flasher.h"
#include "runtime/common/flashtitle.h"

namespace rt {

flashsettings currentsettings(int colour, unsigned phasems)
{
    flashsettings s;
    s.colour = colour;
    s.phasems = phasems;
    s.rate = persec;
    s.tone = snd != 0;
    s.cycling = rd != 0;
    s.slowing = ato != 0;
    return s;
}

}  // namespace rt
