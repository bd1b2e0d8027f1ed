/*
 * Answers a request for the display measurements with one path that has a note but no settings.
 */
#include "displays.h"

namespace bench {

std::vector<displayspath> displaysruns(const displaysettings&, const std::string&)
{
    displayspath p;
    p.name = "native Wayland and Xwayland";
    p.note = "not measured: the benchmark was built without libwayland-dev";
    return {p};
}

}  // namespace bench
