// The window edition's tone as a compositor presents the flashes: the
// program on a headless sway with one 640x480 output at 60 Hz, natively or
// through Xwayland, its tone going to a private PipeWire; at rate 40 (X, then
// M ten times from rate 30) with S, every frame of the output and the null
// sink's monitor recorded at once.
#pragma once

#include "support/exitstatus.h"
#include "support/soundserver.h"

#include <optional>
#include <string>
#include <vector>

namespace support {

struct windowtone {
    std::vector<litphase> lit;  // as presented, whole within the recording
    std::vector<heardburst> bursts;
    std::optional<exitstatus> quit;  // after Q
};

// program runs in its own folder, with more added to its environment; the
// compositor's messages and the program's standard error (stderr.txt) go to
// folder. Throws std::runtime_error where its window does not show.
windowtone recordwindowtone(const std::string& program, bool xwayland, double seconds, const std::string& folder,
                            const std::vector<std::string>& more = {});

}  // namespace support
