// The tone, through SDL's file output: when it starts and stops against the
// colour changes of the lit and dark phases.
//
// SDL's disk driver makes a buffer (as many samples as the program asks
// for), writes it through stdio and sleeps for the buffer's length, from the
// moment the device opens. The file's growth is watched with inotify: each
// write of stdio's block is timed, and the buffer whose writing caused it is
// known from the file's size, so each buffer gets a time (see tone.cpp for
// how writes seen late are set right). A sample is taken to sound at its
// buffer's time plus its place in the buffer, as it would on a device that
// plays what it is given at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Samples in each buffer, as the program asks SDL for them (speaker.cpp).
inline constexpr std::size_t tonebuffer = 240;
inline constexpr double tonebufferms = double(tonebuffer) / 48.0;

struct tonefigures {
    std::vector<double> on;   // per lit phase: lit colour change to the tone's first sample, ms
    std::vector<double> off;  // dark colour change to the tone's last sample, ms
    // The same, with sample 0 put at the black fill that comes just before
    // the device opens, and the samples at their nominal 48 kHz.
    std::vector<double> naiveon, naiveoff;
    double bufferms = 0;      // the driver's pace: ms per buffer
    double openafter = 0;     // ms from the black fill to sample 0
    double writeslate = 0;    // the latest a write was seen after its bound, ms
    std::size_t writes = 0;   // timed writes
    std::string file;         // the samples: 16-bit mono little-endian at 48 kHz
};

// Flashes at rate 30 with S pressed for `cycles` cycles, the tone going to
// dir/tone-s16le-48k.raw.
tonefigures tonerun(const std::string& dir, std::size_t cycles);

}  // namespace bench
