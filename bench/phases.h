// Observed phases against the phase plan: per-phase errors, their spread,
// and the drift of the phase starts.
#pragma once

#include "common.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct phase {
    clock::time_point start;  // when the whole display showed it
    double expected = 0;      // its length in the plan, ms
    bool lit = false;
    std::string segment;      // the part of the run it belongs to
};

// The median of a set of figures, signs kept; of an empty set, 0.
double signedmedian(std::vector<double> v);

// Of the absolute values of a set of figures.
struct spread {
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;  // nearest rank
    double largest = 0;
};
spread spreadof(std::vector<double> values);

// The first `count` phases of a segment whose end is seen (the next phase
// has started), one figure per phase in ms.
struct segment {
    std::string name;
    std::vector<double> start;     // since the segment's first phase
    std::vector<double> length;
    std::vector<double> expected;
    std::vector<double> error;     // length - expected
    std::vector<double> drift;     // start - (first start + planned lengths before it)
    spread errors;
    double enddrift = 0;           // the drift of the phase after the last one
    // The same from the medians of the drift of the first and of the last
    // few starts, which one start seen late does not move.
    double mediandrift = 0;
    std::size_t mediancount = 0;   // starts in each median
    clock::time_point first, end;  // the first phase's start, the last one's end
};
segment measure(const std::vector<phase>& phases, const std::string& name, std::size_t count);

}  // namespace bench
