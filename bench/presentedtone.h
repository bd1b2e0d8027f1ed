// The window edition's tone as presented: flarix-window on a headless sway
// at 60 Hz, natively and through Xwayland, its tone going to a private
// PipeWire, each burst held against the lit phase that the compositor
// presented (tests/support/windowtone.h).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

struct presentedtone {
    std::string name;  // "native Wayland", "Xwayland"
    std::string note;  // why there are no figures, or empty
    std::size_t litphases = 0;
    // Per lit phase with a tone: lit presented to the first sample, dark
    // presented to the end of the last, ms.
    std::vector<double> on, off;
    int offby3 = 0;  // lit phases whose tone starts or ends more than 3 ms off
    int holes = 0;   // lit phases whose tone has a gap
    int silent = 0;  // lit phases without a tone
    int indark = 0;  // bursts that begin in no lit phase
};

// Both paths, seconds recorded each; every lit phase and burst of a path in
// folder/tone-<path>.csv.
std::vector<presentedtone> presentedtoneruns(const std::string& program, double seconds, const std::string& folder);

void printpresentedtone(const std::vector<presentedtone>& all, std::ostream& out);

}  // namespace bench
