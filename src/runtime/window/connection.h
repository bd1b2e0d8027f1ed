// The window's connection to the X server, and how the program ends when it
// breaks or the server refuses a request. Xlib's own handlers end through
// exit(), whose clean-up calls into the broken connection again and then
// waits on it for ever.
#pragma once

typedef struct _XDisplay Display;

namespace rt::win {

// From now on a broken connection to d, or an X error on it, ends the
// program at once with status 1: the tone silenced, then last() (which may
// write out what is due), then one line on standard error naming the display.
// ours tells the program's windows, whose destruction by another client is
// named as such.
void watchconnection(Display* d, bool (*ours)(unsigned long window), void (*last)());

// Ends the program as a broken connection does.
[[noreturn]] void connectionlost();

}  // namespace rt::win
