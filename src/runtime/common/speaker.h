// The speaker the run-time's sound() and nosound() play on: an SDL audio
// device fed by the square wave, else a Linux console's own tone, else
// silence.
//
// The SDL device plays every call exactly one audio buffer (5 ms) after it
// was made: each call is stamped with the time, and the buffer the device
// asks for at time t holds what was asked for from t - 5 ms to t, each change
// at the sample of its time. A tone therefore lasts exactly as long as it did
// between the calls, whatever the buffers' boundaries; the output device's
// own queue comes on top of the 5 ms. The console tone follows at once.
#pragma once

namespace rt {

// Opens the speaker; called at graphics start-up so that the first tone is
// not late. consolefd is the terminal's fd, or -1 where it is not a Linux
// console. False where there is nothing to play on; sound is then silent.
bool speakeropen(int consolefd);

// hz of 18 or less changes nothing.
void speakersound(unsigned hz);
void speakernosound();

// Async-signal-safe: stops the tone without touching SDL, the device's from
// its next buffer on. Needed most for the console tone, which outlives the
// process.
void speakersilence() noexcept;

// Stops the tone and returns once the device has been given silence, at most
// 50 ms later: for a program about to stop, whose device would otherwise go
// on with the last sound it was given.
void speakerquiet();

// Stops the tone and closes the device; quits only SDL's audio subsystem.
void speakerclose();

// Why nothing can be heard, or nullptr: only when a tone was asked for and
// the speaker could not play it. For a line on standard error, after the
// program's name, once the program has ended.
const char* speakerproblem();

}  // namespace rt
