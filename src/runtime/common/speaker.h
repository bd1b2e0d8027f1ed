// The speaker the run-time's sound() and nosound() play on: a stream on the
// sound system that runs here (PipeWire, else PulseAudio, else ALSA, each
// library loaded only where it is installed), else a Linux console's own
// tone, else silence.
//
// The stream is opened, and opened again when its server has gone, by a
// thread of the speaker's own, so that nothing the program does waits for a
// sound server. Each burst is placed on the time at which the server says
// its samples will be heard, on a plan that the phase waits tell one phase
// ahead (see runtime/sound/timeline.h). The console tone follows each call
// at once.
#pragma once

#include <cstdint>

namespace rt {

// Starts looking for the speaker; called at graphics start-up so that the
// first tone is not late. consolefd is the terminal's fd, or -1 where it is
// not a Linux console.
void speakeropen(int consolefd);

// hz of 18 or less changes nothing.
void speakersound(unsigned hz);
void speakernosound();
// A phase's wait begins, to end at deadline on the monotonic clock; the
// phase shows from begins, which is later than the calls made for it where a
// compositor presents it at a frame to come.
void speakerahead(std::int64_t begins, std::int64_t deadline, bool lit);
// The program has read a key, which may change the tone.
void speakerkey();

// Async-signal-safe: stops the tone, the stream's from its next buffer on.
// Needed most for the console tone, which outlives the process.
void speakersilence() noexcept;

// Stops the tone and returns once the stream has been given silence, at
// most 50 ms later: for a program about to stop, whose stream would
// otherwise go on with the last sound it was given.
void speakerquiet();

// Stops the tone and closes the stream, waiting for it at most 40 ms: a
// stream on a server that does not answer is left behind.
void speakerclose();

// What plays the tone now ("PipeWire", "PulseAudio", "ALSA", "the Linux
// console"), or nullptr while nothing does.
const char* speakerdevice();

// Why something could not be heard, or nullptr: only when a tone was asked
// for and the speaker could not play it, or lost its sound server. For a
// line on standard error, after the program's name, once the program has
// ended.
const char* speakerproblem();

}  // namespace rt
