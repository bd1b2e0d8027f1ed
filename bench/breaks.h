// How fast a Ctrl-C ends the terminal edition's flashing, wherever in the
// cycle it comes: at rate 30, at rate 1, and in phases of seconds such as
// the automatic slow-down reaches after days. At rate 30 also how fast the
// helper gives the terminal back when SIGKILL ends the program.
#pragma once

#include "phases.h"

#include <random>
#include <string>
#include <vector>

namespace bench {

struct breaks {
    std::string label;
    double cycle = 0;              // ms
    std::vector<double> offsets;   // ms into the cycle when Ctrl-C was sent
    std::vector<double> restored;  // ms from sending it to the terminal's own screen back
    std::vector<double> ended;     // ms from sending it to the program's end
    std::vector<double> killoffsets;  // ms into the cycle when SIGKILL was sent
    std::vector<double> killed;       // ms from sending it to the terminal's own screen back
};

// Each sample a run of its own, Ctrl-C at a random point of a cycle.
std::vector<breaks> breakruns(std::size_t samples, std::mt19937& random);

}  // namespace bench
