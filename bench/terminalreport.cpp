/*
 * Turns the measurements of terminals into text tables with summaries and into two CSV files. For
 * one terminal, tableof builds a grid with a column per COLORTERM variant and window size, and
 * fills its rows through getters that look up their run by name with find. A missing figure
 * travels as an empty string: the grid prints it as a dash, leaves it out of the CSV, and drops a
 * row that has nothing else. The summaries bypass the grid, calling find themselves and laying out
 * their lines with aligned. Columns and lookups point into the results, which must therefore
 * outlive them.
 */
#include "terminals.h"

#include "handstrobe.h"
#include "output.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// Six digits is a minimum, padded with zeros: 0xaa gives #0000aa. A value above 0xffffff would
// come out longer, not cut.
std::string hex(std::uint32_t rgb)
{
    // A stream of its own keeps the hex base and the zero fill from sticking to the caller's
    // output.
    std::ostringstream s;
    s << '#' << std::hex << std::setw(6) << std::setfill('0') << rgb;
    return s.str();
}

// Joins the colours in the order given, as in "#ffffff + #fefefe". No colours give an empty
// string, which the grid takes as a missing figure.
std::string hexes(const std::vector<std::uint32_t>& colours)
{
    std::string s;
    for (std::uint32_t c : colours)
        s += (s.empty() ? "" : " + ") + hex(c);
    return s;
}

// One column of a table. The variant is borrowed from the results; the size is matched by its text
// against the sizes of the runs.
struct place {
    const variantrun* variant;
    std::string size;
};

// How far a lookup got. The pointers are filled from the outside in, so a segment implies a size
// and a size implies a program; a null one means that nothing of that name was measured.
struct where {
    const programrun* program = nullptr;
    const sizedrun* size = nullptr;
    const paintedsegment* segment = nullptr;
};

where find(const place& p, const std::string& program, const std::string& segment)
{
    where w;
    // The loops here run on after a match, so if a name occurs twice the last one wins.
    for (const programrun& r : p.variant->programs)
        if (r.program == program)
            w.program = &r;
    if (!w.program)
        return w;
    for (const sizedrun& s : w.program->sizes)
        if (s.size == p.size)
            w.size = &s;
    if (!w.size)
        return w;
    // Rows that need no segment pass an empty name, which leaves this pointer null unless a
    // segment is itself unnamed. Their getters must not use it.
    for (const paintedsegment& s : w.size->segments)
        if (s.name == segment)
            w.segment = &s;
    return w;
}

// A table of one terminal: a column per COLORTERM and size, a row per
// figure, printed aligned and written as CSV rows.
class grid {
public:
    grid(std::string terminal, std::vector<place> places)
        : terminalname(std::move(terminal)), columns(std::move(places))
    {
    }

    // Starts a section: rows added from here on carry this heading into the CSV, so it must come
    // before them.
    void heading(std::string h)
    {
        // Copied before the next line moves the string away; the other order would leave the
        // section name unspecified.
        section = h;
        entries.push_back({std::move(h), "", {}, true, ""});
    }

    // Calls the getter for the columns from left to right at once, so the grid keeps finished text
    // and not the getter.
    void row(std::string figure, std::string unit, const std::function<std::string(const place&)>& get)
    {
        std::vector<std::string> cells;
        for (const place& p : columns)
            cells.push_back(get(p));
        // A row without a single figure is dropped; one figure is enough to keep it. With no
        // columns the test holds for the empty list too, so such a grid has no rows.
        if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); }))
            return;
        entries.push_back({std::move(figure), std::move(unit), std::move(cells), false, section});
    }

    void print(std::ostream& out) const
    {
        // Lines are collected as text first because the widths depend on all of them. A line with
        // a single cell is a heading; table lines have at least two, the figure and the unit.
        std::vector<std::vector<std::string>> lines;
        lines.push_back({"", ""});
        for (const place& p : columns)
            lines.back().push_back("COLORTERM " + p.variant->colorterm + ", " + p.size);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const line& r = entries[k];
            if (r.isheading) {
                // A heading is printed only if a row follows it directly. Looking one entry ahead
                // is enough, since empty rows were never stored: a section without figures
                // disappears with its title.
                if (k + 1 < entries.size() && !entries[k + 1].isheading)
                    lines.push_back({r.figure});
                continue;
            }
            std::vector<std::string> l{"  " + r.figure, r.unit};
            for (const std::string& c : r.cells)
                l.push_back(c.empty() ? "-" : c);
            lines.push_back(l);
        }
        std::vector<std::size_t> width(2 + columns.size(), 0);
        for (const auto& l : lines)
            if (l.size() > 1)
                for (std::size_t i = 0; i < l.size(); ++i)
                    width[i] = std::max(width[i], l[i].size());
        for (const auto& l : lines) {
            if (l.size() == 1) {
                out << l[0] << "\n";
                continue;
            }
            out << std::left << std::setw(int(width[0])) << l[0];
            for (std::size_t i = 1; i < l.size(); ++i)
                out << "  " << (i == 1 ? std::left : std::right) << std::setw(int(width[i])) << l[i];
            out << "\n";
        }
        // Left adjustment would otherwise stay in force for whatever the caller prints next.
        out << std::right;
    }

    // Writes one record per figure, not per row: a row with "1.20" in one column and nothing in
    // the other gives a single record. The header line is the caller's job, as several grids go
    // into the same file.
    void csv(std::ostream& out) const
    {
        for (const auto& r : entries) {
            if (r.isheading)
                continue;
            // Rows have exactly one cell per column, so the index serves both; headings have none
            // and were passed over above.
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (!r.cells[i].empty())
                    out << quote(terminalname) << ',' << columns[i].variant->colorterm << ',' << columns[i].size << ','
                        << quote(r.section) << ',' << quote(r.figure) << ',' << quote(r.unit) << ','
                        << quote(r.cells[i]) << "\n";
        }
    }

private:
    struct line {
        std::string figure, unit;
        std::vector<std::string> cells;
        bool isheading = false;
        std::string section;
    };

    std::string terminalname;
    std::vector<place> columns;
    std::vector<line> entries;
    std::string section;
};

using getter = std::function<std::string(const where&)>;

// Makes a column getter from one that works on a lookup. The names and the getter are captured by
// value because the result may outlive the arguments.
std::function<std::string(const place&)> at(const std::string& program, const std::string& segment, getter get)
{
    return [=](const place& p) {
        const where w = find(p, program, segment);
        // Inner getters run only when the program was found, so they may use w.program unchecked.
        // The size and the segment can still be null, and they must test those.
        return w.program ? get(w) : std::string();
    };
}

// Keeps "not measured" apart from zero: no value becomes an empty cell, while a measured 0 is
// printed as a number.
getter number(std::function<std::optional<double>(const where&)> f, int decimals)
{
    return [=](const where& w) {
        const std::optional<double> v = f(w);
        return v ? fixed(*v, decimals) : std::string();
    };
}

// The rows of one stretch of flashing.
void segmentrows(grid& g, const std::string& program, const std::string& segment)
{
    // Wraps a figure of a segment as a column getter. The missing segment is dealt with here, so
    // the functions below are handed a real one and return nullopt just for figures it lacks.
    const auto seg = [&](std::function<std::optional<double>(const paintedsegment&)> f, int decimals) {
        return at(program, segment, number([f](const where& w) {
                      return w.segment ? f(*w.segment) : std::nullopt;
                  }, decimals));
    };
    using opt = std::optional<double>;
    g.row("|phase error| as painted, 99th percentile", "ms",
          seg([](const paintedsegment& s) { return s.painted ? opt(s.painted->errors.p99) : std::nullopt; }, 2));
    g.row("|phase error| as painted, largest", "ms",
          seg([](const paintedsegment& s) { return s.painted ? opt(s.painted->errors.largest) : std::nullopt; }, 2));
    g.row("drift as painted, medians of the first and last few", "ms",
          seg([](const paintedsegment& s) { return s.drift; }, 2));
    g.row("drift as painted, at the end", "ms", seg([](const paintedsegment& s) { return s.enddrift; }, 2));
    g.row("phases written", "phases", seg([](const paintedsegment& s) { return opt(double(s.written)); }, 0));
    g.row("phases painted whole", "phases", seg([](const paintedsegment& s) { return opt(double(s.shown)); }, 0));
    // The min stops the difference at zero: 100 written and 98 shown give 2, while 100 written and
    // 101 shown give 0.
    g.row("phases never painted whole", "phases",
          seg([](const paintedsegment& s) { return opt(double(s.written - std::min(s.written, s.shown))); }, 0));
    g.row("torn reads: the window partly in each colour", "reads",
          seg([](const paintedsegment& s) { return s.reads ? opt(double(s.torn)) : std::nullopt; }, 0));
    // Without reads the cell stays empty, which also avoids dividing by zero. 3 torn reads of 400
    // give 0.75.
    g.row("torn reads, of all reads", "%",
          seg([](const paintedsegment& s) { return s.reads ? opt(100.0 * double(s.torn) / double(s.reads)) : std::nullopt; },
              2));
    g.row("tears: runs of torn reads", "tears",
          seg([](const paintedsegment& s) { return s.reads ? opt(double(s.tears)) : std::nullopt; }, 0));
    g.row("longest tear, first torn read to the next whole one", "ms",
          seg([](const paintedsegment& s) { return s.reads ? opt(s.longesttear) : std::nullopt; }, 2));
    // The latency figures depend on the number of samples: with none the cells stay empty, so that
    // a zero is not taken for an instant paint.
    g.row("write to paint, median", "ms",
          seg([](const paintedsegment& s) { return s.latency.count ? opt(s.latency.median) : std::nullopt; }, 2));
    g.row("write to paint, 99th percentile", "ms",
          seg([](const paintedsegment& s) { return s.latency.count ? opt(s.latency.p99) : std::nullopt; }, 2));
    g.row("write to paint, largest", "ms",
          seg([](const paintedsegment& s) { return s.latency.count ? opt(s.latency.largest) : std::nullopt; }, 2));
    // Processor times are kept as a fraction of one core, so 0.25 prints as 25.0.
    g.row("the terminal's processor time", "% of a core",
          seg([](const paintedsegment& s) { return opt(100 * s.terminalcpu); }, 1));
    g.row("the server's processor time", "% of a core",
          seg([](const paintedsegment& s) { return s.servercpu ? opt(100 * *s.servercpu) : std::nullopt; }, 1));
    g.row("|phase error| as written, 99th percentile", "ms",
          seg([](const paintedsegment& s) { return s.writes ? opt(s.writes->errors.p99) : std::nullopt; }, 3));
    g.row("reads of the column, median gap", "ms",
          seg([](const paintedsegment& s) { return s.reads ? opt(s.period) : std::nullopt; }, 3));
    g.row("reads of the column, largest gap", "ms",
          seg([](const paintedsegment& s) { return s.reads ? opt(s.largestgap) : std::nullopt; }, 2));
    g.row("the relay: read to passed on, largest", "ms",
          seg([](const paintedsegment& s) { return s.passon.count ? opt(s.passon.largest) : std::nullopt; }, 3));
}

// These figures belong to a window size and not to a stretch of flashing. `blue` adds the row for
// a colour that is asked for with flarix but not with the shell loop.
void floodrows(grid& g, const std::string& program, bool blue)
{
    // The segment name is empty because the getter stops at the size.
    const auto sized = [&](std::function<std::string(const sizedrun&)> f) {
        return at(program, "", [f](const where& w) { return w.size ? f(*w.size) : std::string(); });
    };
    g.row("lit phase: the window in the lit colour", "%", sized([](const sizedrun& s) {
              return s.litshare ? fixed(100 * *s.litshare, 2) : std::string();
          }));
    g.row("dark phase: the window black (#000000)", "%", sized([](const sizedrun& s) {
              return s.darkshare ? fixed(100 * *s.darkshare, 2) : std::string();
          }));
    g.row("white (#ffffff) painted as", "RGB", sized([](const sizedrun& s) {
              return hexes(s.white);
          }));
    g.row("black (#000000) painted as", "RGB", sized([](const sizedrun& s) {
              return hexes(s.black);
          }));
    // Leaving the row out here has the same effect as finding no blue: nothing is printed or
    // written for it.
    if (blue)
        g.row("the PC's blue (#0000aa) painted as", "RGB", sized([](const sizedrun& s) {
                  return hexes(s.blue);
              }));
}

// The grid returned points into `t.variants`, so it must be used while `t` is alive; both callers
// use it within the same expression.
grid tableof(const terminalresult& t)
{
    std::vector<place> places;
    // Sizes vary fastest, which puts the two sizes of a variant side by side. The strings must
    // equal the size names in the results, or the columns find nothing.
    for (const variantrun& v : t.variants)
        for (const char* size : {"80x25", "maximised"})
            places.push_back({&v, size});
    grid g(t.name, places);
    g.heading("The window");
    g.row("size the program saw", "cells", at("flarix", "", [](const where& w) {
              return w.size ? std::to_string(w.size->cols) + "x" + std::to_string(w.size->rows) : std::string();
          }));
    g.row("the window's contents", "pixels", at("flarix", "", [](const where& w) {
              return w.size ? std::to_string(w.size->width) + "x" + std::to_string(w.size->height) : std::string();
          }));
    // TERM and the other figures of a whole program do not depend on the size, so both columns of
    // a variant show the same value, even if one size was not measured.
    g.row("TERM the terminal set", "", at("flarix", "", [](const where& w) { return w.program->term; }));
    g.row("COLORTERM the terminal set (the relay then sets it)", "",
          at("flarix", "", [](const where& w) { return w.program->colorterm; }));
    g.heading("flarix: how much of the window floods, and in which colours");
    floodrows(g, "flarix", true);
    g.heading("flarix, rate 30 (33 ms phases)");
    segmentrows(g, "flarix", "rate 30");
    g.heading("flarix, rate 40 (25 ms phases)");
    segmentrows(g, "flarix", "rate 40");
    g.heading("flarix: the whole run");
    // A run without a known status gives an empty cell, so it can be told from an exit with 0.
    g.row("exit status after Q", "", at("flarix", "", [](const where& w) {
              return w.program->status ? std::to_string(*w.program->status) : std::string();
          }));
    g.row("the relay's processor time", "% of a core", at("flarix", "", number([](const where& w) {
              return w.program->relaycpu ? std::optional<double>(100 * *w.program->relaycpu) : std::nullopt;
          }, 3)));
    g.row("lines on the terminal's standard error", "lines", at("flarix", "", [](const where& w) {
              return std::to_string(w.program->stderrlines);
          }));
    g.heading("The shell loop (printf, " + shellsleep() + "), " + std::to_string(handphasems) + " ms planned");
    floodrows(g, "shell loop", false);
    // The first name picks the program and the second its segment; here the two are the same.
    segmentrows(g, "shell loop", "shell loop");
    g.row("lines on the terminal's standard error", "lines", at("shell loop", "", [](const where& w) {
              return std::to_string(w.program->stderrlines);
          }));
    return g;
}

// Lays out lines of differing lengths: the first two columns to the left, the rest to the right.
// Shorter lines simply end early, as those of a skipped terminal do with two cells.
void aligned(const std::vector<std::vector<std::string>>& lines, std::ostream& out)
{
    std::vector<std::size_t> width;
    for (const auto& l : lines) {
        // Widths grow with the longest line met so far, and new columns start at 0.
        width.resize(std::max(width.size(), l.size()), 0);
        for (std::size_t i = 0; i < l.size(); ++i)
            width[i] = std::max(width[i], l[i].size());
    }
    for (const auto& l : lines) {
        for (std::size_t i = 0; i < l.size(); ++i)
            out << (i == 0 ? "" : "  ") << (i < 2 ? std::left : std::right) << std::setw(int(width[i])) << l[i];
        out << std::right << "\n";
    }
}

// One line a terminal and COLORTERM: flarix's figures at one size.
void summary(const std::vector<terminalresult>& all, const std::string& size, std::ostream& out)
{
    // The cells pushed below must keep the order of these titles, since nothing but their position
    // ties them together.
    std::vector<std::vector<std::string>> lines{{"terminal", "COLORTERM", "lit %", "dark %", "white", "black",
                                                 "blue", "p99 30", "p99 40", "unpainted", "torn %", "to paint",
                                                 "cpu %", "stderr"}};
    const auto value = [](const std::optional<double>& v, int decimals) { return v ? fixed(*v, decimals) : "-"; };
    for (const terminalresult& t : all) {
        if (!t.skipped.empty()) {
            lines.push_back({t.name, "skipped"});
            continue;
        }
        for (const variantrun& v : t.variants) {
            const place p{&v, size};
            const where w30 = find(p, "flarix", "rate 30"), w40 = find(p, "flarix", "rate 40");
            // Both rates are looked up at the same place, so this check covers the program and
            // size of w40 as well. Their segments may still be missing on their own.
            if (!w30.program || !w30.size) {
                lines.push_back({t.name, v.colorterm, "not measured"});
                continue;
            }
            const sizedrun& s = *w30.size;
            const auto p99 = [](const where& w) {
                return w.segment && w.segment->painted ? std::optional<double>(w.segment->painted->errors.p99)
                                                       : std::nullopt;
            };
            // Phases and reads of both rates are added up before the percentage is taken, so the
            // rate with more reads weighs more: 5 torn of 100 and 5 of 900 give 1.00 %, not the
            // mean of the two shares.
            std::size_t unpainted = 0, torn = 0, reads = 0;
            for (const where* w : {&w30, &w40})
                if (w->segment) {
                    // Limited per rate before adding, so a surplus of shown phases at one rate
                    // cannot hide phases lost at the other.
                    unpainted += w->segment->written - std::min(w->segment->written, w->segment->shown);
                    torn += w->segment->torn;
                    reads += w->segment->reads;
                }
            // Passes a missing share on as missing, so that it ends up as a dash.
            const auto pct = [](const std::optional<double>& v) {
                return v ? std::optional<double>(100 * *v) : std::nullopt;
            };
            // Write to paint and processor time come from rate 30 alone. The colour lists are
            // tested for emptiness here because aligned, unlike the grid, puts no dash in an empty
            // cell.
            lines.push_back(
                {t.name, v.colorterm, value(pct(s.litshare), 1), value(pct(s.darkshare), 1),
                 s.white.empty() ? "-" : hexes(s.white), s.black.empty() ? "-" : hexes(s.black),
                 s.blue.empty() ? "-" : hexes(s.blue),
                 value(p99(w30), 2), value(p99(w40), 2), std::to_string(unpainted),
                 reads ? fixed(100.0 * double(torn) / double(reads), 2) : "-",
                 value(w30.segment && w30.segment->latency.count ? std::optional(w30.segment->latency.median)
                                                                 : std::nullopt,
                       1),
                 value(w30.segment ? std::optional(100 * w30.segment->terminalcpu) : std::nullopt, 1),
                 std::to_string(w30.program->stderrlines)});
        }
    }
    aligned(lines, out);
}

}  // namespace

// Puts the summaries of both sizes first, then a table per terminal with its notes. A skipped
// terminal gets its reason in place of a table.
void printterminals(const std::vector<terminalresult>& all, const std::string& heading, std::ostream& out)
{
    out << heading << "\n\n";
    for (const char* size : {"80x25", "maximised"}) {
        out << "Summary, flarix " << (std::string(size) == "80x25" ? "at 80x25" : "maximised")
            << ": lit and dark phase floods (% of the window), colours as painted, |phase error| p99 at rates 30 "
               "and 40 (ms), phases never painted whole (of both), torn reads (%), write to paint (median, ms) "
               "and the terminal's processor time (% of a core) at rate 30, lines on its standard error\n";
        summary(all, size, out);
        out << "\n";
    }
    for (const terminalresult& t : all) {
        out << t.name << ": " << t.how << "\n";
        if (!t.skipped.empty()) {
            out << "  skipped: " << t.skipped << "\n\n";
            continue;
        }
        tableof(t).print(out);
        for (const variantrun& v : t.variants)
            for (const programrun& p : v.programs) {
                // Notes and error lines belong to a program's whole run and not to a size, so they
                // stand below the table and name their variant and program.
                const std::string who = "  COLORTERM " + v.colorterm + ", " + p.program + ": ";
                if (!p.note.empty())
                    out << who << "not measured to the end: " << p.note << "\n";
                for (const auto& [line, count] : p.stderrtop)
                    out << who << "standard error, " << count << " x: " << line << "\n";
            }
        out << "\n";
    }
}

// Writes terminals.csv with a record per figure and terminal-phases.csv with a record per phase
// pair. Both go into `dir`.
void writeterminalcsv(const std::vector<terminalresult>& all, const std::string& dir)
{
    std::ofstream out = create(dir + "/terminals.csv");
    out << "terminal,colorterm,size,section,figure,unit,value\n";
    for (const terminalresult& t : all) {
        if (!t.skipped.empty()) {
            // Kept to the seven fields of the header: COLORTERM, size and unit stay empty, and the
            // reason takes the value field.
            out << quote(t.name) << ",,,\"skipped\",\"why\",\"\"," << quote(t.skipped) << "\n";
            continue;
        }
        tableof(t).csv(out);
        for (const variantrun& v : t.variants)
            for (const programrun& p : v.programs) {
                // Notes and error lines have no size, so that field is empty, and the program's
                // name stands in the section field.
                if (!p.note.empty())
                    out << quote(t.name) << ',' << v.colorterm << ",," << quote(p.program) << ",\"note\",\"\","
                        << quote(p.note) << "\n";
                for (const auto& [line, count] : p.stderrtop)
                    out << quote(t.name) << ',' << v.colorterm << ",," << quote(p.program)
                        << ",\"standard error\",\"lines\"," << quote(std::to_string(count) + " x " + line) << "\n";
            }
    }
    // Skipped terminals need no test here: the rows come from the pairs, and a terminal without
    // variants has none.
    std::ofstream phases = create(dir + "/terminal-phases.csv");
    phases << "terminal,colorterm,program,size,segment,index,written_ms,painted_ms,write_to_paint_ms\n";
    for (const terminalresult& t : all)
        for (const variantrun& v : t.variants)
            for (const programrun& p : v.programs)
                for (const sizedrun& s : p.sizes)
                    for (const paintedsegment& seg : s.segments)
                        for (std::size_t i = 0; i < seg.pairs.size(); ++i)
                            phases << quote(t.name) << ',' << v.colorterm << ',' << quote(p.program) << ','
                                   << s.size << ',' << quote(seg.name) << ',' << i << ','
                                   << fixed(seg.pairs[i].written, 3) << ',' << fixed(seg.pairs[i].painted, 3) << ','
                                   << fixed(seg.pairs[i].painted - seg.pairs[i].written, 3) << "\n";
}

}  // namespace bench
