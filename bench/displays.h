// The window edition on several displays with a real frame clock: headless
// sway with three outputs at different refresh rates, the program on it
// natively and through Xwayland, each output's frames as presented (the
// screen copy protocol), held against the phase plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One output through one setting.
struct outputphases {
    std::string name;  // "HEADLESS-1"
    int hertz = 0;     // as asked for
    double period = 0;  // measured: the median time between refreshes, ms
    std::size_t uncopied = 0;  // refreshes the recorder did not keep up with
    std::uint32_t shows = 0;   // 0xRRGGBB: the colour of most refreshes
    std::size_t phases = 0;  // seen whole within the stretch measured
    std::size_t lost = 0;    // phases of the plan that never showed
    double meanphase = 0;    // ms
    double planned = 0;      // the plan's mean over the same phases, ms
    // Flashes by their lit and dark refreshes.
    std::map<std::pair<unsigned, unsigned>, std::size_t> patterns;
    double duty = 0, dutylow = 0, dutyhigh = 0;  // the lit share of a flash: mean, lowest, highest
    std::map<unsigned, std::size_t> commits;     // refreshes committed to in a phase: phases
};

struct displaysetting {
    std::string name;  // "rate 30", "slow-down"
    std::vector<outputphases> outputs;
    // The same colour change on two outputs: how far apart they were
    // presented, ms; nullopt where fewer than two outputs flash.
    std::optional<double> skewmedian, skewlargest;
    double cpushare = 0;  // of one processor, the program's, while measured
    // The program's windows at the end: the output each is on, and its title.
    std::vector<std::pair<std::string, std::string>> windows;
};

struct displayspath {
    std::string name;  // "native Wayland", "Xwayland"
    std::vector<displaysetting> settings;
    std::string note;  // why it was not measured, or what went wrong
};

struct displaysettings {
    std::string program;   // the window edition to measure
    double seconds = 10;   // measured at each setting
};

// Both paths; a path that could not be measured has its note.
std::vector<displayspath> displaysruns(const displaysettings& set, const std::string& folder);

void printdisplays(const std::vector<displayspath>& all, const std::string& heading, std::ostream& out);

}  // namespace bench
