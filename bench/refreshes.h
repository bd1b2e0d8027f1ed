// The phases that an output presented, from its refreshes as recorded:
// counted in refreshes, held against the phase plan, and matched between
// outputs.
#pragma once

#include "common.h"
#include "displays.h"
#include "support/presented.h"

#include <functional>
#include <vector>

namespace bench {

using support::presentedframe;
using support::presentedoutput;
using support::presentedphase;
using support::recorder;

// The phases of one output that start and end within [from, to], against
// the plan, whose phases plannedphase gives in order from the first; the
// phases themselves to phases, none where the output does not flash.
outputphases analyse(const presentedoutput& o, int hertz, clock::time_point from, clock::time_point to,
                     const std::function<double(std::size_t)>& plannedphase, std::vector<presentedphase>& phases);

// The same colour change on the other outputs as on the first that
// flashes, matched to the nearest change of the same kind within half a
// phase: the median and the largest distance, in setting.
void skew(displaysetting& setting, const std::vector<std::vector<presentedphase>>& phases, double halfphase);

}  // namespace bench
