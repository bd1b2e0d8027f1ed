#include "refreshes.h"

#include "phases.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace bench {

namespace {

// An output showing fewer phases than this within a stretch does not flash.
constexpr std::size_t flashingphases = 4;

}  // namespace

outputphases analyse(const presentedoutput& o, int hertz, clock::time_point from, clock::time_point to,
                     const std::function<double(std::size_t)>& plannedphase, std::vector<presentedphase>& phases)
{
    outputphases f;
    f.name = o.name;
    f.hertz = hertz;
    f.period = refreshperiod(o, from, to);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < o.every.size(); ++i)
        if (o.every[i].when >= from && o.every[i].when <= to)
            gaps.push_back(ms(o.every[i].when - o.every[i - 1].when));
    for (double gap : gaps)
        if (gap > 1.5 * f.period)
            f.uncopied += std::size_t(std::lround(gap / f.period)) - 1;
    std::map<std::uint32_t, std::size_t> colours;
    for (const presentedframe& p : o.every)
        if (p.when >= from && p.when <= to)
            ++colours[p.rgb];
    for (const auto& [rgb, count] : colours)
        if (count > colours[f.shows])
            f.shows = rgb;
    phases = phasesof(o, from, to);
    if (phases.size() < flashingphases || f.period <= 0) {
        phases.clear();
        return f;
    }
    // A phase lost joins the phases either side of it into one.
    std::size_t planindex = 0;
    double plannedsum = 0;
    for (const presentedphase& s : phases) {
        // An odd number of the plan's phases, whatever the rounding to
        // refreshes made of each: a phase of 2 refreshes of 20 ms at rate 40
        // is one phase, not two.
        const double planned = plannedphase(planindex);
        const long covers = 2 * std::max(0L, std::lround((ms(s.end - s.start) / planned - 1) / 2)) + 1;
        f.lost += std::size_t(covers / 2);
        for (long k = 0; k < covers; ++k)
            plannedsum += plannedphase(planindex++);
    }
    f.phases = phases.size();
    f.meanphase = ms(phases.back().end - phases.front().start) / double(phases.size());
    f.planned = plannedsum / double(planindex);

    double dutysum = 0;
    std::size_t flashes = 0;
    f.dutylow = 1;
    for (std::size_t i = 0; i + 1 < phases.size(); ++i) {
        if (!phases[i].lit)
            continue;
        ++f.patterns[{phases[i].refreshes, phases[i + 1].refreshes}];
        const double lit = ms(phases[i].end - phases[i].start);
        const double duty = lit / (lit + ms(phases[i + 1].end - phases[i + 1].start));
        dutysum += duty;
        ++flashes;
        f.dutylow = std::min(f.dutylow, duty);
        f.dutyhigh = std::max(f.dutyhigh, duty);
    }
    f.duty = flashes ? dutysum / double(flashes) : 0;

    // A commit is presented at the refresh that shows it: the same
    // timestamp as the refresh's own copy.
    const auto half = std::chrono::microseconds(500);
    auto commit = o.damaged.begin();
    for (const presentedphase& s : phases) {
        while (commit != o.damaged.end() && commit->when < s.start - half)
            ++commit;
        unsigned n = 0;
        for (; commit != o.damaged.end() && commit->when < s.end - half; ++commit)
            ++n;
        ++f.commits[n];
    }
    return f;
}

void skew(displaysetting& setting, const std::vector<std::vector<presentedphase>>& phases, double halfphase)
{
    std::vector<double> apart;
    const std::vector<presentedphase>* first = nullptr;
    for (const auto& p : phases) {
        if (p.empty())
            continue;
        if (!first) {
            first = &p;
            continue;
        }
        for (const presentedphase& s : *first) {
            double nearest = halfphase;
            for (const presentedphase& t : p)
                if (t.lit == s.lit)
                    nearest = std::min(nearest, std::fabs(ms(t.start - s.start)));
            if (nearest < halfphase)
                apart.push_back(nearest);
        }
    }
    if (apart.empty())
        return;
    const spread s = spreadof(apart);
    setting.skewmedian = s.median;
    setting.skewlargest = s.largest;
}

}  // namespace bench
