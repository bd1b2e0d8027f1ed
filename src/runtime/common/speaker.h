// The speaker the run-time's sound() and nosound() play on: an SDL audio
// device fed by the square wave, else a Linux console's own tone, else
// silence.
//
// A call takes effect at the start of the next audio buffer, every 10 ms: a
// tone starts and stops 0 to 10 ms after the call (5 ms on average), plus
// whatever the output device queues after SDL. The console tone follows at
// once.
#pragma once

namespace rt {

// Opens the speaker; called at graphics start-up so that the first tone is
// not late. consolefd is the terminal's fd, or -1 where it is not a Linux
// console. False where there is nothing to play on; sound is then silent.
bool speakeropen(int consolefd);

// hz of 18 or less changes nothing.
void speakersound(unsigned hz);
void speakernosound();

// Async-signal-safe: stops the tone without touching SDL. Needed most for the
// console tone, which outlives the process.
void speakersilence() noexcept;

// Stops the tone and closes the device; quits only SDL's audio subsystem.
void speakerclose();

// One line saying why nothing can be heard, or nullptr: only when a tone was
// asked for and the speaker could not play it. For standard error once the
// program has ended.
const char* speakerproblem();

}  // namespace rt
