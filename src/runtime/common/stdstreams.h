// The standard streams as the run-time finds them at the start.
#pragma once

namespace rt {

// Puts /dev/null on any standard stream that was closed at exec. Otherwise
// the next file opened (the terminal, the display's connection, the audio
// device) would take its number, and be written what is meant for it.
void guardstreams();

}  // namespace rt
