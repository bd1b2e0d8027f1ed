// The terminal edition, and the strobes a user would write by hand, under the
// pseudo-terminal: phase timing, processor time, memory, start-up and keys.
#pragma once

#include "phases.h"

#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct runsizes {
    std::size_t steady = 1000;   // phases at rate 30 and at rate 40, and of each hand-written loop
    std::size_t slowest = 2;     // phases at rate 1; even
    std::size_t automatic = 60;  // phases of the automatic slow-down
    std::size_t keypresses = 20; // presses of X while flashing at rate 40
};

struct keypress {
    double offset;   // ms into the cycle when it was sent
    double cycle;    // the cycle's planned length, ms
    double latency;  // ms from sending it to the first phase in the new colour
};

struct run {
    std::string program;
    std::vector<phase> phases;
    std::map<std::string, segment> segments;
    std::map<std::string, double> cpushare;  // of one core, per segment
    std::optional<double> startup;           // ms from fork to the whole help text
    std::vector<keypress> keys;
    double peakmib = 0;
    bool sdlloaded = false;  // SDL's library in the process before Q
};

// The segments of a run of flarix, in the order it goes through them.
inline const char* const rate30 = "rate 30";
inline const char* const rate40 = "rate 40";
inline const char* const rate1 = "rate 1";
inline const char* const automatic = "auto";
inline const char* const falling = "every rate from 29 down to 2";

// build/flarix from the start to Q: rate 30, N down to rate 1, A, then X,
// which ends the slow-down at rate 40, with more presses of X.
run flarixrun(const runsizes& sizes, std::mt19937& random);

// A hand-written strobe at phases of handphasems, for sizes.steady phases.
run handrun(const std::string& name, const std::vector<std::string>& argv, std::size_t phases);

struct footprint {
    std::string label;
    double peakmib = 0;
    double cpushare = 0;  // of one core
    bool sdlloaded = false;  // SDL's library in the process when measured
};

// flarix flashing at rate 30 for about a second, with extra environment and
// keys pressed once it flashes (S for the tone).
footprint flarixfootprint(const std::string& label, const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& keys);

}  // namespace bench
