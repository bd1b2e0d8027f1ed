// The terminal edition and the shell strobe in real terminal emulators,
// under a virtual X server of the benchmark's own: how each colour change
// was painted, read back from the window's pixels, against when it was
// written.
//
// The program runs under flarix-relay inside the terminal: a pty of the
// relay's own that passes every byte on unchanged and logs the moment each
// background colour was read from the program. The window's middle column
// is read from the screen every 250 us; a colour change counts as painted at
// the first read that saw the whole column (the pixels of it that take part
// in the flashing) in the new colour.
#pragma once

#include "phases.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// One stretch of steady flashing.
struct paintedsegment {
    std::string name;              // "rate 30", "rate 40", "shell loop"
    double plan = 0;               // the planned phase, ms
    std::size_t written = 0;       // colour changes the program wrote
    std::size_t shown = 0;         // of them, painted whole
    std::optional<segment> painted;  // the painted phases against the plan
    // Of the paints against the places of their writes in the plan: the
    // medians of the first and last few, and the last.
    std::optional<double> drift, enddrift;
    std::optional<segment> writes;   // the written ones
    spread latency;                // write to paint, ms
    spread passon;                 // the relay's read to its write on, ms
    std::size_t reads = 0, torn = 0, tears = 0;
    double longesttear = 0;        // ms
    double period = 0, largestgap = 0;  // between reads of the column, ms
    double terminalcpu = 0;        // share of a core
    std::optional<double> servercpu;
    struct pair {
        double written, painted;   // ms from the segment's start
    };
    std::vector<pair> pairs;
};

// What the window showed at one size.
struct sizedrun {
    std::string size;              // "80x25" or "maximised"
    int rows = 0, cols = 0;        // as the program saw them
    int width = 0, height = 0;     // the window's pixels
    std::vector<paintedsegment> segments;
    // As painted: the colour most of the flooding pixels showed first, then
    // any other they showed at the same time (a border in another shade).
    std::vector<std::uint32_t> white, black, blue;
    std::optional<double> litshare, darkshare;        // of the window's pixels
};

struct programrun {
    std::string program;           // "flarix" or "shell loop"
    std::string note;              // why figures are missing
    std::string term, colorterm;   // what the terminal gave its child ("-": unset)
    std::vector<sizedrun> sizes;
    std::optional<double> relaycpu;  // share of a core over the whole run
    std::optional<int> status;     // of the program, as the relay saw it end
    std::size_t stderrlines = 0;   // the terminal's, during this run
    std::vector<std::pair<std::string, std::size_t>> stderrtop;  // its most frequent lines
};

struct variantrun {
    std::string colorterm;         // "truecolor" or "unset"
    std::vector<programrun> programs;
};

struct terminalresult {
    std::string name;
    std::string how;               // how it was run
    std::string skipped;           // why it was not measured
    std::vector<variantrun> variants;
};

struct terminalsettings {
    bool quick = false;
    std::vector<std::string> only;  // names; empty: all
    std::string out;
    std::string shellloop;          // the shell strobe, a bash script
};

// The names of every terminal, in the order they are measured.
std::vector<std::string> terminalnames();
// By its whole name or its first word ("tmux" for "tmux in xterm").
bool terminalnamed(const std::string& name, const std::string& asked);

std::vector<terminalresult> terminalruns(const terminalsettings& set,
                                         const std::function<void(const std::string&)>& say);

void printterminals(const std::vector<terminalresult>& all, const std::string& heading, std::ostream& out);

// terminals.csv (every figure) and terminal-phases.csv (every phase) in dir.
void writeterminalcsv(const std::vector<terminalresult>& all, const std::string& dir);

}  // namespace bench
