// The signals the window edition takes. Those that end the program silence
// the speaker and end it as the signal would; the display server gives the
// desktop back when the process is gone. A stop (Ctrl-Z at the shell) cannot
// be handled in a signal handler, which must not call the display library:
// the handler only asks for it and wakes the waits, which stop the program
// once the window is out of the way.
#pragma once

namespace rt::win {

void catchsignals();

// Readable once a stop was asked for: for the waits to poll.
int wakefd();

// Whether a stop was asked for since the last call.
bool stopasked();

// Stops the program as SIGTSTP does, and with group the rest of its process
// group as well; returns once it is continued.
void stopnow(bool group);

}  // namespace rt::win
