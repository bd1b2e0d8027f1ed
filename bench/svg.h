// The picture: phase lengths over a run of flarix, the error and drift of
// each phase beside the hand-written strobes, and how the errors spread.
#pragma once

#include "report.h"

#include <string>

namespace bench {

void writesvg(const results& r, const std::string& path);

}  // namespace bench
