// What a run of the benchmark found, as the table it prints and the raw
// figures it writes.
#pragma once

#include "breaks.h"
#include "terminal.h"
#include "tone.h"
#include "window.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

struct condition {
    std::string name;     // "idle" or "busy"
    std::string load;     // what kept the processors busy, if anything
    double loadavg = 0;   // of the last minute, as the condition began
    run flarix, shell, handcpp;
};

struct results {
    std::string mode;  // "full" or "quick"
    std::string machine;
    std::vector<condition> conditions;
    std::vector<footprint> footprints;
    std::vector<breaks> ctrlc;
    std::vector<toneroute> tone;
    std::optional<windowfigures> window;
    std::string windownote;
};

// The table, to out.
void printtable(const results& r, std::ostream& out);

// summary.csv, phases.csv, keys.csv, ctrlc.csv and tone.csv in dir.
void writecsv(const results& r, const std::string& dir);

// The tone's table alone, and its tone.csv.
void printtonetable(const std::vector<toneroute>& routes, std::ostream& out);
void writetonecsv(const std::vector<toneroute>& routes, const std::string& dir);

}  // namespace bench
