// The window edition's tone as presented: flarix-window on a headless sway
// at 60 Hz, natively and through Xwayland, its tone going to a private
// PipeWire, each burst held against the lit phase that the compositor
// presented (tests/support/windowtone.h).
#pragma once

#include "tone.h"

#include <ostream>
#include <string>
#include <vector>

namespace bench {

// The lit phases are those the output presented.
struct presentedtone : tonetiming {
    std::string name;  // "native Wayland", "Xwayland"
    std::string note;  // why there are no figures, or empty
};

// Both paths, seconds recorded each; every lit phase and burst of a path in
// folder/tone-<path>.csv.
std::vector<presentedtone> presentedtoneruns(const std::string& program, double seconds, const std::string& folder);

void printpresentedtone(const std::vector<presentedtone>& all, std::ostream& out);

}  // namespace bench
