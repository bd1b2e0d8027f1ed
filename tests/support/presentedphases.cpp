/*
 * Turns the colours of successive refreshes into lit and dark phases, and counts the refreshes in
 * each by dividing its length by the median gap between frames.
 */
#include "presented.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace support {

namespace {

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

double refreshperiod(const presentedoutput& o, std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to)
{
    std::vector<double> gaps;
    // A gap counts by the frame that ends it, so the first may begin before from.
    for (std::size_t i = 1; i < o.every.size(); ++i)
        if (o.every[i].when >= from && o.every[i].when <= to)
            gaps.push_back(ms(o.every[i].when - o.every[i - 1].when));
    if (gaps.empty())
        return 0;
    std::sort(gaps.begin(), gaps.end());
    const std::size_t n = gaps.size();
    return n % 2 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
}

std::vector<presentedphase> phasesof(const presentedoutput& o, std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point to)
{
    const double period = refreshperiod(o, from, to);
    std::vector<presentedphase> phases;
    std::optional<presentedphase> current;
    for (const presentedframe& f : o.every) {
        const bool lit = f.rgb != 0;
        if (current && current->lit == lit)
            continue;
        if (current) {
            current->end = f.when;
            // Without a period the count stays 0. At 16.7 ms, a phase of 50 ms rounds to 3
            // refreshes.
            if (period > 0)
                current->refreshes = unsigned(std::lround(ms(current->end - current->start) / period));
            if (current->start >= from && current->end <= to)
                phases.push_back(*current);
        }
        current = presentedphase{f.when, f.when, lit, 0};
    }
    // The last run is left out, as no frame has shown its end.
    return phases;
}

}  // namespace support
