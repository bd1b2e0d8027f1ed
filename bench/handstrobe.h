// The strobes a user would write by hand, in the shell and in C++: they keep
// the phase flarix starts with, at rate 30, so that the three are measured
// side by side.
#pragma once

#include <iomanip>
#include <sstream>
#include <string>

namespace bench {

inline constexpr int handphasems = 33;

// How the shell strobe waits out a phase.
inline std::string shellsleep()
{
    std::ostringstream s;
    s << "sleep " << std::fixed << std::setprecision(3) << handphasems / 1000.0;
    return s.str();
}

}  // namespace bench
