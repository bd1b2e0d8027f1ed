/*
 * Prints the display measurements as one table per path, with a row for each output and summary
 * lines under each setting. printdisplays first collects the rows as lists of cells, and aligned
 * then sets the column widths from all of them, so nothing of a table is written until its path is
 * complete. Rows with a single cell are free text and stay out of the width calculation. A path
 * without settings is reduced to its note.
 */
#include "displays.h"

#include "output.h"

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

// The most frequent; the slow-down, whose phases grow, has many.
constexpr std::size_t shownpatterns = 6;

std::string percent(double share)
{
    return fixed(100 * share, 0) + "%";
}

// Lists flashes by their lit and dark refreshes, most frequent first: 50 flashes of 2 lit and 2
// dark and 10 of 2 and 3 give "2+2: 50, 2+3: 10".
std::string patterns(const outputphases& o)
{
    std::vector<std::pair<std::size_t, std::pair<unsigned, unsigned>>> byflashes;
    for (const auto& [pattern, flashes] : o.patterns)
        byflashes.push_back({flashes, pattern});
    // The count comes first in each pair, so sorting through reverse iterators puts the highest
    // count in front; equal counts fall back on the larger pattern.
    std::sort(byflashes.rbegin(), byflashes.rend());
    std::string s;
    std::size_t others = 0;
    for (std::size_t i = 0; i < byflashes.size(); ++i) {
        const auto& [flashes, pattern] = byflashes[i];
        if (i < shownpatterns)
            s += (s.empty() ? "" : ", ") + std::to_string(pattern.first) + "+" + std::to_string(pattern.second) + ": " +
                 std::to_string(flashes);
        else
            others += flashes;
    }
    // others is above 0 only when there are more than shownpatterns patterns, so the subtraction
    // cannot wrap. With 8 patterns whose last two have 5 and 4 flashes, this adds "2 others: 9".
    if (others)
        s += ", " + std::to_string(byflashes.size() - shownpatterns) + " others: " + std::to_string(others);
    return s;
}

// The map is ordered by its key, so the entries rise by refreshes: "2: 580, 3: 20".
std::string commits(const outputphases& o)
{
    std::string s;
    for (const auto& [refreshes, phases] : o.commits)
        s += (s.empty() ? "" : ", ") + std::to_string(refreshes) + ": " + std::to_string(phases);
    return s;
}

void aligned(const std::vector<std::vector<std::string>>& rows, std::ostream& out)
{
    std::vector<std::size_t> width;
    for (const auto& r : rows)
        if (r.size() > 1)
            for (std::size_t i = 0; i < r.size(); ++i) {
                // Rows differ in length, so the widths grow to the longest row seen; new columns
                // start at 0.
                width.resize(std::max(width.size(), r.size()));
                width[i] = std::max(width[i], r[i].size());
            }
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) {
            std::string cell = r[i];
            // The last cell is not padded, as nothing follows it. Padding never cuts a cell,
            // because the width is at least the longest in its column.
            if (r.size() > 1 && i + 1 < r.size())
                cell.resize(width[i], ' ');
            line += (i ? "  " : "") + cell;
        }
        // Empty cells at the end of a row leave blanks behind.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << "\n";
    }
}

}  // namespace

void printdisplays(const std::vector<displayspath>& all, const std::string& heading, std::ostream& out)
{
    out << heading << "\n";
    for (const displayspath& p : all) {
        out << "\n" << p.name << "\n";
        if (p.settings.empty()) {
            out << "  " << p.note << "\n";
            continue;
        }
        std::vector<std::vector<std::string>> rows{{"setting", "output", "refresh", "phases", "lost",
                                                    "mean phase / plan", "duty cycle (lowest-highest)",
                                                    "refreshes lit+dark: flashes", "refreshes committed to: phases"}};
        for (const displaysetting& s : p.settings) {
            std::size_t flashing = 0;
            for (std::size_t i = 0; i < s.outputs.size(); ++i) {
                const outputphases& o = s.outputs[i];
                // The setting's name stands on its first output only, so its rows read as a group.
                std::vector<std::string> r{i ? "" : s.name, o.name,
                                           std::to_string(o.hertz) + " Hz, " + fixed(o.period, 2) + " ms" +
                                               (o.uncopied ? " (" + std::to_string(o.uncopied) + " not copied)" : "")};
                // An output that saw no whole phase has no mean to compare; this branch keeps it
                // away from the division by planned below and shows its colour instead.
                if (o.phases == 0) {
                    char colour[16];
                    std::snprintf(colour, sizeof colour, "#%06x", unsigned(o.shows));
                    r.insert(r.end(), {"0", "", "", "", std::string("does not flash: shows ") + colour});
                } else {
                    ++flashing;
                    r.push_back(std::to_string(o.phases));
                    r.push_back(std::to_string(o.lost));
                    // The deviation from the plan in percent: 33.66 ms against 33 ms gives +2.00%.
                    // The plus sign is added by hand, while a minus comes with the number.
                    const double off = 100 * (o.meanphase / o.planned - 1);
                    r.push_back(fixed(o.meanphase, 2) + " / " + fixed(o.planned, 2) + " ms (" + (off >= 0 ? "+" : "") +
                                fixed(off, 2) + "%)");
                    r.push_back(percent(o.duty) + " (" + percent(o.dutylow) + "-" + percent(o.dutyhigh) + ")");
                    r.push_back(patterns(o));
                    r.push_back(commits(o));
                }
                rows.push_back(r);
            }
            std::string line = "  skew between outputs: ";
            // The largest skew is read whenever the median is there, so whoever fills in a setting
            // must set both or neither.
            line += s.skewmedian ? "median " + fixed(*s.skewmedian, 2) + " ms, largest " + fixed(*s.skewlargest, 2) +
                                       " ms"
                                 : "none, fewer than two outputs flash";
            line += "; the program's processor time " + fixed(100 * s.cpushare, 2) + "% of a core";
            // With one flashing output the share per output would repeat the total. A share of
            // 0.05 over two outputs prints as 5.00% and 2.50%.
            if (flashing > 1)
                line += ", " + fixed(100 * s.cpushare / double(flashing), 2) + "% per output that flashes";
            // As a row of one cell, this line can run past the columns without widening them.
            rows.push_back({line});
            for (const auto& [output, title] : s.windows)
                rows.push_back({"  window on " + (output.empty() ? std::string("no output") : output) + ": " + title});
        }
        aligned(rows, out);
        // A path with settings can carry a note as well; it follows the table.
        if (!p.note.empty())
            out << "  " << p.note << "\n";
    }
}

}  // namespace bench
