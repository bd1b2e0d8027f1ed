// The window edition under a virtual X server (Xvfb) with a window manager
// (openbox): when each frame reaches the screen, against the phase plan.
//
// A frame is taken as presented when the X server reports the damage it did
// to the window (the Damage extension); the colour it left is read back at
// once. Frames that follow each other within a millisecond in the same
// colour are one frame drawn in pieces.
#pragma once

#include "phases.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct windowfigures {
    std::vector<phase> phases;      // each colour change, at rate 30, from half a second in
    segment flashing;
    std::map<unsigned, std::size_t> framesperphase;  // frames in a phase: phases
    std::size_t missed = 0;         // phases in the plan that never showed
    double cpushare = 0;
    double peakmib = 0;
    std::string screen;             // the X server's screen, e.g. "1280x1024x24"
};

// build/flarix-window flashing at rate 30 for `phases` phases; nullopt, with
// the reason in note, where the window edition or the X tools are missing.
std::optional<windowfigures> windowrun(std::size_t phases, std::string& note);

}  // namespace bench
