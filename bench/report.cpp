/*
 * Turns the measured results of a benchmark run into aligned text tables and CSV files. The
 * functions that build a sheet fill it with headings and rows of cells, and the same list of
 * sheets is then either printed or written to summary.csv, so figures and verdicts agree in both.
 * Cells that hold only text are printed but stay out of the CSV. The more detailed CSV files
 * bypass the sheets and take their values straight from the results. Headings and counts come from
 * the first condition, so the full report needs at least one condition, with the named segments
 * present in it.
 */
#include "report.h"

#include "handstrobe.h"
#include "output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// How many times ours goes into theirs, by size alone, since drifts can be negative. The decimals
// shrink as the ratio grows: 2 against 0.5 gives "4.00x", 2 against 0.05 gives "40.0x", and beyond
// 1000 the exact figure is dropped. A zero of ours would divide by zero, so it gives "-".
std::string times(double theirs, double ours)
{
    if (ours == 0)
        return "-";
    const double r = std::fabs(theirs) / std::fabs(ours);
    if (r > 1000)
        return "> 1000x";
    return (r >= 100 ? fixed(r, 0) : r >= 10 ? fixed(r, 1) : fixed(r, 2)) + "x";
}

// One figure of a row. When value is empty the text is shown in its place, and decimals and below
// go unused.
struct cell {
    std::optional<double> value;
    int decimals = 3;
    std::optional<double> below;  // the target: |value| under it
    std::string text;             // instead of the value
};

// Without a target the cell gets no verdict in print and empty target and met fields in the CSV.
cell num(double v, int decimals = 3, std::optional<double> below = std::nullopt)
{
    return {v, decimals, below, ""};
}

// For ratios, yes or no, and dashes. Having no value, such a cell is skipped by csv().
cell text(std::string t)
{
    return {std::nullopt, 0, std::nullopt, std::move(t)};
}

// A table of figures with a unit and a target per row, printed aligned and
// written as summary.csv rows.
class sheet {
public:
    sheet(std::string name, std::vector<std::string> columns)
        : title(std::move(name)), columnnames(std::move(columns))
    {
    }

    void heading(std::string h)
    {
        // Copied before h is moved from on the next line. Each row added later takes this section
        // with it, so a heading must come before its rows.
        section = h;
        entries.push_back({std::move(h), "", "", {}, true, ""});
    }

    void row(std::string figure, std::string unit, std::string target, std::vector<cell> cells)
    {
        entries.push_back({std::move(figure), std::move(unit), std::move(target), std::move(cells), false, section});
    }

    // Works in two passes: the first turns every entry into strings, the second pads them to the
    // widest string of their column. The widths can't be known before the last row has been
    // formatted.
    void print(std::ostream& out) const
    {
        std::vector<std::vector<std::string>> lines;
        // The column titles go in as an ordinary line so that they count towards the widths too.
        // The first three columns are figure, unit and target.
        lines.push_back({"", "", "target"});
        lines.back().insert(lines.back().end(), columnnames.begin(), columnnames.end());
        for (const auto& r : entries) {
            if (r.isheading) {
                // A line of one string marks a heading. It is left out of the widths and printed
                // unpadded, so a long heading doesn't stretch the first column. Other lines have
                // at least three strings.
                lines.push_back({r.figure});
                continue;
            }
            std::vector<std::string> l{"  " + r.figure, r.unit, r.target};
            for (const cell& c : r.cells)
                l.push_back(shown(c));
            lines.push_back(l);
        }
        // Sized from the column names, so a row must not bring more cells than the sheet has
        // columns.
        std::vector<std::size_t> width(3 + columnnames.size(), 0);
        for (const auto& l : lines)
            if (l.size() > 1)
                for (std::size_t i = 0; i < l.size(); ++i)
                    width[i] = std::max(width[i], l[i].size());
        out << title << "\n";
        for (const auto& l : lines) {
            if (l.size() == 1) {
                out << l[0] << "\n";
                continue;
            }
            out << std::left << std::setw(int(width[0])) << l[0];
            // Figure and unit are aligned left, target and cells right. setw holds for one output
            // only and is given again each time.
            for (std::size_t i = 1; i < l.size(); ++i)
                out << "  " << (i == 1 ? std::left : std::right) << std::setw(int(width[i])) << l[i];
            out << "\n";
        }
        // The alignment sticks to the stream, so it is set to right again for whoever writes next.
        out << std::right << "\n";
    }

    // Writes a line per cell that has a number, not per row: a row of three numeric cells becomes
    // three lines, told apart by the column name. Headings are not written themselves but appear
    // as the section field.
    void csv(std::ostream& out) const
    {
        for (const auto& r : entries) {
            if (r.isheading)
                continue;
            for (std::size_t i = 0; i < r.cells.size() && i < columnnames.size(); ++i) {
                const cell& c = r.cells[i];
                if (!c.value)
                    continue;
                // The value goes out with nine significant digits, not the rounding of the printed
                // table. With a target of 0.25, a value of 0.3 ends in 0.250 and "no"; without a
                // target both fields stay empty.
                out << quote(title) << ',' << quote(r.section) << ',' << quote(r.figure) << ','
                    << quote(columnnames[i]) << ',' << std::setprecision(9) << *c.value << ',' << quote(r.unit)
                    << ',' << (c.below ? fixed(*c.below, 3) : "") << ','
                    << (c.below ? (std::fabs(*c.value) < *c.below ? "yes" : "no") : "") << "\n";
            }
        }
    }

private:
    // A heading or a row. For a heading, figure holds its words and the other strings are empty;
    // for a row, section holds the heading it stands under.
    struct line {
        std::string figure, unit, target;
        std::vector<cell> cells;
        bool isheading = false;
        std::string section;
    };

    // The sign is ignored and the target itself counts as a miss. The unrounded value is compared,
    // so 0.998 against 1 is ok although two decimals round it to 1.00. The spaces for a cell
    // without a target are as wide as the "ok" mark, which keeps the digits in line.
    static std::string shown(const cell& c)
    {
        if (!c.value)
            return c.text;
        std::string s = fixed(*c.value, c.decimals);
        if (c.below)
            s += std::fabs(*c.value) < *c.below ? "  ok " : "  MISS";
        else
            s += "     ";
        return s;
    }

    std::string title;
    std::vector<std::string> columnnames;
    std::vector<line> entries;
    // The latest heading, kept only while the sheet is being filled.
    std::string section;
};

// Targets in the unit of the rows they judge: milliseconds for the phase errors, drift, start and
// restoring the terminal, per cent of a core for cpumax, MiB for peakmax. Both the label and the
// verdict of a row use the same constant, so a change here reaches both.
constexpr double idlep99 = 0.25, busyp99 = 2, driftmax = 0.5, cpumax = 1, peakmax = 4, startmax = 20,
                 restoremax = 50;

// A target as the table labels it.
std::string under(double target)
{
    // Default stream formatting drops trailing zeros: 0.25 gives "< 0.25" and 2.0 gives "< 2".
    std::ostringstream s;
    s << "< " << target;
    return s.str();
}

// The heading of a segment, with its number of phases and their planned length. Equal shortest and
// longest plans give one length, as in "33 ms", otherwise a range. The segment must have at least
// one planned length, because both ends of the range are dereferenced.
std::string describe(const std::string& name, const segment& s)
{
    const std::size_t n = s.length.size();
    const auto [lo, hi] = std::minmax_element(s.expected.begin(), s.expected.end());
    std::string lengths = *lo == *hi ? fixed(*lo, 0) + " ms" : fixed(*lo, 0) + " to " + fixed(*hi, 0) + " ms";
    if (name == automatic)
        return "Automatic slow-down (A): " + std::to_string(n) + " phases growing from " + lengths;
    // Only the first letter is raised. The cast to unsigned char is there because toupper is
    // undefined for negative char values.
    if (name == falling)
        return char(std::toupper(static_cast<unsigned char>(name[0]))) + name.substr(1) + " (N), one cycle each: " +
               std::to_string(n) + " phases of " + lengths;
    // Cuts off the first five characters of the name and keeps the rest, so names that reach this
    // line must be at least that long.
    return "Rate " + name.substr(5) + ": " + std::to_string(n) + " phases of " + lengths;
}

// Makes a row's cells by calling get on each condition in order. The column names of the terminal
// sheet are collected in the same order, which is what puts a cell under its own condition.
template <class cellof>
std::vector<cell> percondition(const results& r, cellof get)
{
    std::vector<cell> cells;
    for (const condition& c : r.conditions)
        cells.push_back(get(c));
    return cells;
}

// One column per condition and one block of rows per segment, then start, keys and memory. Every
// condition must hold all five segments, as at() throws for a missing one, and must have a startup
// time, which is dereferenced unchecked.
sheet terminalsheet(const results& r)
{
    std::vector<std::string> columns;
    for (const condition& c : r.conditions)
        columns.push_back(c.name);
    sheet t("Terminal edition: build/flarix under a pseudo-terminal kept by libvterm", columns);
    // The limit for the 99th percentile depends on the column: 0.25 ms under idle, 2 ms under any
    // other condition. The row's label therefore names both.
    const auto p99target = [](const condition& c) { return c.name == "idle" ? idlep99 : busyp99; };
    for (const char* name : {rate30, falling, rate1, automatic, rate40}) {
        // Names the block and gives the number of starts in the drift label, for all columns
        // alike.
        const segment& first = r.conditions.front().flarix.segments.at(name);
        t.heading(describe(name, first));
        // Only the two steady rates are judged on phase error and drift. The other segments show
        // the same rows with an empty target and no verdict, while processor time is judged in all
        // five.
        const bool steady = std::string(name) == rate30 || std::string(name) == rate40;
        t.row("|phase error|, median", "ms", "",
              percondition(r, [&](const condition& c) { return num(c.flarix.segments.at(name).errors.median); }));
        const std::string p99label = steady ? under(idlep99) + " idle, " + under(busyp99) + " busy" : "";
        t.row("|phase error|, 99th percentile", "ms", p99label, percondition(r, [&](const condition& c) {
                  return num(c.flarix.segments.at(name).errors.p99, 3,
                             steady ? std::optional<double>(p99target(c)) : std::nullopt);
              }));
        t.row("|phase error|, largest", "ms", "",
              percondition(r, [&](const condition& c) { return num(c.flarix.segments.at(name).errors.largest); }));
        t.row("drift of the phase starts at the end", "ms", steady ? under(driftmax) : "",
              percondition(r, [&](const condition& c) {
                  return num(c.flarix.segments.at(name).enddrift, 3,
                             steady ? std::optional<double>(driftmax) : std::nullopt);
              }));
        t.row("drift, medians of the first and last " + std::to_string(first.mediancount) + " starts", "ms",
              steady ? under(driftmax) : "", percondition(r, [&](const condition& c) {
                  return num(c.flarix.segments.at(name).mediandrift, 3,
                             steady ? std::optional<double>(driftmax) : std::nullopt);
              }));
        t.row("processor time", "% of a core", under(cpumax), percondition(r, [&](const condition& c) {
                  // The share is a fraction of one core, so 0.004 is shown as 0.40 and held
                  // against 1 per cent.
                  return num(100 * c.flarix.cpushare.at(name), 2, cpumax);
              }));
    }
    t.heading("Start and keys");
    t.row("start (fork) to the whole help text", "ms", under(startmax),
          percondition(r, [](const condition& c) { return num(*c.flarix.startup, 2, startmax); }));
    // Gathers the latencies of one condition's key presses. It runs again for the median row and
    // for the largest row.
    const auto latencies = [](const condition& c) {
        std::vector<double> v;
        for (const keypress& k : c.flarix.keys)
            v.push_back(k.latency);
        return spreadof(v);
    };
    // Used in the label alone. Zero stands in when the first condition has no key presses, so that
    // keys[0] isn't read from an empty list.
    const double cycle = r.conditions.front().flarix.keys.empty() ? 0 : r.conditions.front().flarix.keys[0].cycle;
    const std::string presses = std::to_string(r.conditions.front().flarix.keys.size());
    const std::string presslabel = std::string("X at ") + rate40 + " to its colour";
    t.row(presslabel + ", median (" + presses + " presses)", "ms", "",
          percondition(r, [&](const condition& c) { return num(latencies(c).median, 1); }));
    // This limit is words only: the cells carry no target, so the row gets no verdict in print or
    // in the CSV.
    t.row(presslabel + ", largest", "ms", "<= a cycle, " + fixed(cycle, 0),
          percondition(r, [&](const condition& c) { return num(latencies(c).largest, 1); }));
    t.heading("Memory");
    t.row("peak memory (VmHWM) before Q", "MiB", under(peakmax),
          percondition(r, [](const condition& c) { return num(c.flarix.peakmib, 2, peakmax); }));
    return t;
}

// A block per condition, each setting flarix at rate 30 beside the two loops. No row has a target;
// the ratios do the judging, and above 1x means the loop's figure is the larger one.
sheet comparisonsheet(const results& r)
{
    const std::size_t n = r.conditions.front().flarix.segments.at(rate30).length.size();
    sheet t("Beside the strobe written by hand: " + std::to_string(n) + " phases of " + std::to_string(handphasems) +
                " ms, measured the same way",
            {"flarix", "shell loop", "ratio", "C++ loop", "ratio"});
    for (const condition& c : r.conditions) {
        t.heading(c.name + " (" + (c.load.empty() ? "" : c.load + ", ") + "load average " + fixed(c.loadavg, 2) +
                  " at the start)");
        const segment& ours = c.flarix.segments.at(rate30);
        const segment& shell = c.shell.segments.at(rate30);
        const segment& cpp = c.handcpp.segments.at(rate30);
        // Builds one row from one getter applied to all three programs. The getter receives both
        // the segment and the run, since errors and drift live in the first and processor time and
        // memory in the second. With 0.05 for flarix and 2 for the shell loop, the first ratio
        // reads "40.0x".
        const auto line = [&](const std::string& figure, const std::string& unit, auto get, int decimals) {
            const double o = get(ours, c.flarix), s = get(shell, c.shell), p = get(cpp, c.handcpp);
            t.row(figure, unit, "",
                  {num(o, decimals), num(s, decimals), text(times(s, o)), num(p, decimals), text(times(p, o))});
        };
        line("|phase error|, median", "ms", [](const segment& s, const run&) { return s.errors.median; }, 3);
        line("|phase error|, 99th percentile", "ms", [](const segment& s, const run&) { return s.errors.p99; }, 3);
        line("|phase error|, largest", "ms", [](const segment& s, const run&) { return s.errors.largest; }, 3);
        line("drift of the phase starts at the end", "ms", [](const segment& s, const run&) { return s.enddrift; }, 3);
        line("drift, medians of the first and last " + std::to_string(ours.mediancount) + " starts", "ms",
             [](const segment& s, const run&) { return s.mediandrift; }, 3);
        line("processor time", "% of a core",
             [](const segment&, const run& x) { return 100 * x.cpushare.at(rate30); }, 2);
        line("peak memory (VmHWM)", "MiB", [](const segment&, const run& x) { return x.peakmib; }, 2);
    }
    return t;
}

// Here the columns have different units, so the unit field names both, and the heading serves as a
// note on the last column.
sheet footprintsheet(const results& r)
{
    sheet t("Memory and processor time by sound output: flarix at rate 30, idle",
            {"peak memory", "processor time", "SDL loaded"});
    t.heading("(SDL loaded: its library is in the process while it is measured)");
    for (const footprint& f : r.footprints)
        t.row(f.label, "MiB, %", "",
              {num(f.peakmib, 2, peakmax), num(100 * f.cpushare, 2, cpumax), text(f.sdlloaded ? "yes" : "no")});
    return t;
}

// Needs at least one entry, because the run count in the title comes from the first; sheets()
// calls it only when there is one.
sheet ctrlcsheet(const std::vector<breaks>& all)
{
    sheet t("Ctrl-C (and SIGKILL at rate 30) while flashing, at a random point of the cycle, idle: " +
                std::to_string(all.front().ended.size()) + " runs each",
            {"median", "largest"});
    for (const breaks& b : all) {
        t.heading(b.label + ", cycles of " + fixed(b.cycle, 0) + " ms");
        const spread restored = spreadof(b.restored);
        const spread ended = spreadof(b.ended);
        // Only the largest time is held against the target. The median is shown for comparison and
        // gets no verdict.
        t.row("Ctrl-C to the terminal given back", "ms", under(restoremax),
              {num(restored.median, 1), num(restored.largest, 1, restoremax)});
        t.row("Ctrl-C to the end of the program", "ms", "", {num(ended.median, 1), num(ended.largest, 1)});
        // A setting without SIGKILL runs gets no such row, rather than figures worked out from
        // nothing.
        if (!b.killed.empty()) {
            const spread killed = spreadof(b.killed);
            t.row("SIGKILL to the terminal given back", "ms", under(restoremax),
                  {num(killed.median, 1), num(killed.largest, 1, restoremax)});
        }
    }
    return t;
}

// Milliseconds: how far a tone may be off its colour change, and the part of the quit limit that
// doesn't depend on the cycle.
constexpr double tonemax = 3, quitmax = 50;

sheet tonesheet(const std::vector<toneroute>& routes)
{
    std::vector<std::string> columns;
    for (const toneroute& r : routes)
        columns.push_back(r.name);
    sheet t("Tone through private sound servers, rate 40 (25 ms phases), S pressed: each server's null sink recorded "
            "(parec, 2 ms), each read timed",
            columns);
    // Fills a row with one cell per route. A route that has a note or recorded no tone starts gets
    // "-" without calling get, so the getters can count on r.on having values.
    const auto each = [&](auto get) {
        std::vector<cell> cells;
        for (const toneroute& r : routes)
            cells.push_back(r.note.empty() && !r.on.empty() ? get(r) : text("-"));
        return cells;
    };
    // The same four rows for the starts and the ends of the tones, chosen by a pointer to member.
    // The first row keeps the sign, so it tells early from late; the three below it go by size and
    // are judged.
    const auto figures = [&](const std::string& what, std::vector<double> toneroute::*of) {
        t.heading(what);
        t.row("median", "ms", "", each([&](const toneroute& r) { return num(signedmedian(r.*of), 2); }));
        t.row("|that|, median", "ms", under(tonemax),
              each([&](const toneroute& r) { return num(spreadof(r.*of).median, 2, tonemax); }));
        t.row("|that|, 99th percentile", "ms", under(tonemax),
              each([&](const toneroute& r) { return num(spreadof(r.*of).p99, 2, tonemax); }));
        t.row("|that|, largest", "ms", under(tonemax),
              each([&](const toneroute& r) { return num(spreadof(r.*of).largest, 2, tonemax); }));
    };
    t.heading("Where the tone went");
    t.row("flarix's connection to the server", "socket", "",
          each([](const toneroute& r) { return text(r.socket.empty() ? "none" : r.socket); }));
    figures("Lit colour change to the tone's first sample", &toneroute::on);
    figures("Dark colour change to the end of the tone", &toneroute::off);
    t.heading("Bursts");
    t.row("lit phases recorded", "phases", "", each([](const toneroute& r) { return num(double(r.litphases), 0); }));
    // A count must be zero to pass. The limit of 0.5 does this with the ordinary "less than" test:
    // 0 is ok and 1 is a miss. The CSV shows 0.500 as the target.
    t.row("tones more than 3 ms off at either end", "phases", "0",
          each([](const toneroute& r) { return num(double(r.offby3), 0, 0.5); }));
    t.row("tones with a hole", "phases", "0", each([](const toneroute& r) { return num(double(r.holes), 0, 0.5); }));
    t.row("lit phases without a tone", "phases", "0",
          each([](const toneroute& r) { return num(double(r.silent), 0, 0.5); }));
    // The 25.00 is a label to compare with, not a tested limit.
    t.row("pitch, median", "Hz", "25.00",
          each([](const toneroute& r) { return r.hz.empty() ? text("-") : num(signedmedian(r.hz), 2); }));
    t.heading("Processor time, flashing at rate 40");
    t.row("flarix, the tone never switched on", "% of a core", "",
          each([](const toneroute& r) { return num(100 * r.flarixoff, 2); }));
    t.row("the server, the tone never switched on", "% of a core", "",
          each([](const toneroute& r) { return num(100 * r.serveroff, 2); }));
    t.row("flarix, the tone on", "% of a core", "", each([](const toneroute& r) { return num(100 * r.flarixon, 2); }));
    t.row("the server, the tone on", "% of a core", "",
          each([](const toneroute& r) { return num(100 * r.serveron, 2); }));
    t.heading("Q to the end of the program, which waits for the end of the cycle (up to 50 ms)");
    // An empty time is shown as longer than the limit and marked MISS, even in the row without a
    // target. As text it gives no line in the CSV.
    const auto quit = [](const std::optional<double>& q, std::optional<double> target) {
        return q ? num(*q, 1, target) : text("> " + fixed(tonequitlimitms, 0) + "  MISS");
    };
    t.row("the server running", "ms", "", each([&](const toneroute& r) { return quit(r.quit, std::nullopt); }));
    // The limit is 100 ms: quitmax plus the 50 ms that waiting for the end of the cycle may take.
    t.row("the server stopped (SIGSTOP)", "ms", under(quitmax + 50),
          each([&](const toneroute& r) { return quit(r.quitstopped, quitmax + 50); }));
    return t;
}

// A single column of figures without verdicts, since none of the cells carries a target.
sheet windowsheet(const windowfigures& w)
{
    const segment& s = w.flashing;
    sheet t("Window edition: build/flarix-window under Xvfb (" + w.screen + ") and openbox, rate 30: " +
                std::to_string(s.length.size()) + " phases of 33 ms",
            {"idle"});
    t.heading("Presentations (X damage) against the phase plan");
    t.row("|phase error|, median", "ms", "", {num(s.errors.median)});
    t.row("|phase error|, 99th percentile", "ms", "", {num(s.errors.p99)});
    t.row("|phase error|, largest", "ms", "", {num(s.errors.largest)});
    t.row("drift of the phase starts at the end", "ms", "", {num(s.enddrift)});
    t.row("drift, medians of the first and last " + std::to_string(s.mediancount) + " starts", "ms", "",
          {num(s.mediandrift)});
    // One row for each number of frames that occurred, with the count of phases that had it, so
    // the number of rows varies between runs.
    for (const auto& [frames, phases] : w.framesperphase)
        t.row("phases of " + std::to_string(frames) + " frame" + (frames == 1 ? "" : "s"), "phases", "",
              {num(double(phases), 0)});
    t.row("phases of the plan never shown", "phases", "0", {num(double(w.missed), 0)});
    t.row("processor time", "% of a core", "", {num(100 * w.cpushare, 2)});
    t.row("peak memory (VmHWM)", "MiB", "", {num(w.peakmib, 2)});
    return t;
}

// Says in words why a route has only dashes in the tone table.
void printtonenotes(const std::vector<toneroute>& routes, std::ostream& out)
{
    for (const toneroute& r : routes)
        if (!r.note.empty())
            out << "Tone, " << r.name << ": " << r.note << "\n";
}

// The one list behind both the printed report and summary.csv. The first three sheets are always
// made; the others need their part of the results, which also protects the sheets that read a
// first element.
std::vector<sheet> sheets(const results& r)
{
    std::vector<sheet> all{terminalsheet(r), comparisonsheet(r), footprintsheet(r)};
    if (!r.ctrlc.empty())
        all.push_back(ctrlcsheet(r.ctrlc));
    if (!r.tone.empty())
        all.push_back(tonesheet(r.tone));
    if (r.window)
        all.push_back(windowsheet(*r.window));
    return all;
}

// One CSV line per phase. The five lists of the segment are read at the same index, so start,
// expected, error and drift must be at least as long as length.
void phaserows(std::ostream& out, const std::string& condition, const std::string& program, const segment& s)
{
    for (std::size_t i = 0; i < s.length.size(); ++i)
        out << condition << ',' << program << ',' << s.name << ',' << i << ',' << fixed(s.start[i], 4) << ','
            << fixed(s.length[i], 4) << ',' << fixed(s.expected[i], 1) << ',' << fixed(s.error[i], 4) << ','
            << fixed(s.drift[i], 4) << "\n";
}

}  // namespace

// Prints the conditions first, then the sheets, then the remarks on what couldn't be measured. The
// window note appears only when there are no window figures.
void printtable(const results& r, std::ostream& out)
{
    out << "flarix benchmark, " << r.mode << " run: " << r.machine << "\n";
    out << "Phase times are the pty harness's reads of the master, as the terminal would show each frame.\n";
    for (const condition& c : r.conditions)
        out << c.name << ": " << (c.load.empty() ? "nothing started by the benchmark" : c.load)
            << "; load average " << fixed(c.loadavg, 2) << " at the start\n";
    out << "\n";
    for (const sheet& s : sheets(r))
        s.print(out);
    printtonenotes(r.tone, out);
    if (!r.window)
        out << "Window edition: " << r.windownote << "\n";
}

void writecsv(const results& r, const std::string& dir)
{
    {
        // Each file is written in a block of its own, so its stream is destroyed before the next
        // file is created.
        auto out = create(dir + "/summary.csv");
        out << "table,section,figure,column,value,unit,target_below,met\n";
        for (const sheet& s : sheets(r))
            s.csv(out);
    }
    {
        auto out = create(dir + "/phases.csv");
        out << "condition,program,segment,index,start_ms,length_ms,expected_ms,error_ms,drift_ms\n";
        for (const condition& c : r.conditions)
            for (const run* x : {&c.flarix, &c.shell, &c.handcpp})
                for (const auto& [name, s] : x->segments)
                    phaserows(out, c.name, x->program, s);
        // The window's phases join the same file under a program name of their own, as an idle
        // run.
        if (r.window)
            phaserows(out, "idle", "flarix-window", r.window->flashing);
    }
    {
        auto out = create(dir + "/keys.csv");
        out << "condition,offset_in_cycle_ms,cycle_ms,latency_ms\n";
        for (const condition& c : r.conditions)
            for (const keypress& k : c.flarix.keys)
                out << c.name << ',' << fixed(k.offset, 3) << ',' << fixed(k.cycle, 1) << ',' << fixed(k.latency, 3)
                    << "\n";
    }
    {
        auto out = create(dir + "/ctrlc.csv");
        out << "sent,setting,cycle_ms,offset_in_cycle_ms,restored_ms,ended_ms\n";
        for (const breaks& b : r.ctrlc) {
            // The offset and restored time of a run are found at the same index as its end, so
            // those lists must be no shorter than ended. The same holds for killoffsets and killed
            // below.
            for (std::size_t i = 0; i < b.ended.size(); ++i)
                out << "Ctrl-C,\"" << b.label << "\"," << fixed(b.cycle, 0) << ',' << fixed(b.offsets[i], 3) << ','
                    << fixed(b.restored[i], 3) << ',' << fixed(b.ended[i], 3) << "\n";
            // SIGKILL ends it at once: no ended_ms.
            for (std::size_t i = 0; i < b.killed.size(); ++i)
                out << "SIGKILL,\"" << b.label << "\"," << fixed(b.cycle, 0) << ',' << fixed(b.killoffsets[i], 3)
                    << ',' << fixed(b.killed[i], 3) << ",\n";
        }
    }
    writetonecsv(r.tone, dir);
}

// Prints the tone sheet without needing a full set of results.
void printtonetable(const std::vector<toneroute>& routes, std::ostream& out)
{
    tonesheet(routes).print(out);
    printtonenotes(routes, out);
}

void writetonecsv(const std::vector<toneroute>& routes, const std::string& dir)
{
    // With no routes no file is created, and a tone.csv already in dir stays as it was.
    if (routes.empty())
        return;
    auto out = create(dir + "/tone.csv");
    out << "route,lit_phase,on_ms,off_ms\n";
    // A route without recorded tones adds no lines. Every start is paired with the end at the same
    // index, so off must be at least as long as on.
    for (const toneroute& r : routes)
        for (std::size_t i = 0; i < r.on.size(); ++i)
            out << quote(r.name) << ',' << i << ',' << fixed(r.on[i], 3) << ',' << fixed(r.off[i], 3) << "\n";
}

}  // namespace bench
