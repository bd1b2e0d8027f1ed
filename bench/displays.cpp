#include "displays.h"

#include "common.h"
#include "plan.h"
#include "presented.h"
#include "support/sway.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace bench {

namespace {

const std::vector<support::swayoutput> layout{{640, 480, 60, 0, 0}, {640, 480, 144, 640, 0}, {640, 480, 50, 1280, 0}};

// An output showing fewer phases than this within a stretch does not flash.
constexpr std::size_t flashingphases = 4;

// The first phase of the slow-down is the first this much shorter than a
// phase of rate 1.
constexpr double slowdownbelow = 500;

void sleepuntil(clock::time_point t)
{
    while (clock::now() < t) {
        checkstop();
        std::this_thread::sleep_for(std::min<clock::duration>(t - clock::now(), 20ms));
    }
}

// A colour held from one refresh to the next that showed another.
struct shown {
    clock::time_point start, end;
    bool lit = false;
};

std::vector<shown> runsof(const std::vector<presentedframe>& frames)
{
    std::vector<shown> runs;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool lit = frames[i].rgb != 0;
        if (!runs.empty() && runs.back().lit == lit)
            continue;
        if (!runs.empty())
            runs.back().end = frames[i].when;
        runs.push_back({frames[i].when, frames[i].when, lit});
    }
    if (!runs.empty())
        runs.pop_back();  // its end is not seen
    return runs;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The phases of one output that start and end within [from, to], against
// the plan, whose phases plannedphase gives in order from the first.
outputphases analyse(const presentedoutput& o, int hertz, clock::time_point from, clock::time_point to,
                     const std::function<double(std::size_t)>& plannedphase, std::vector<shown>& phases)
{
    outputphases f;
    f.name = o.name;
    f.hertz = hertz;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < o.every.size(); ++i)
        if (o.every[i].when >= from && o.every[i].when <= to)
            gaps.push_back(ms(o.every[i].when - o.every[i - 1].when));
    f.period = median(gaps);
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
    phases.clear();
    for (const shown& s : runsof(o.every))
        if (s.start >= from && s.end <= to)
            phases.push_back(s);
    if (phases.size() < flashingphases || f.period <= 0) {
        phases.clear();
        return f;
    }
    const auto frames = [&](const shown& s) { return unsigned(std::lround(ms(s.end - s.start) / f.period)); };
    // A phase lost joins the phases either side of it into one.
    std::size_t planindex = 0;
    double plannedsum = 0;
    for (const shown& s : phases) {
        const double planned = plannedphase(planindex);
        const long covers = std::max(1L, std::lround(ms(s.end - s.start) / planned));
        f.lost += std::size_t(covers - 1);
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
        ++f.patterns[{frames(phases[i]), frames(phases[i + 1])}];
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
    for (const shown& s : phases) {
        while (commit != o.damaged.end() && commit->when < s.start - half)
            ++commit;
        unsigned n = 0;
        for (; commit != o.damaged.end() && commit->when < s.end - half; ++commit)
            ++n;
        ++f.commits[n];
    }
    return f;
}

// The same colour change on the other outputs as on the first that
// flashes, matched to the nearest change of the same kind within half a
// phase.
void skew(displaysetting& setting, const std::vector<std::vector<shown>>& phases, double halfphase)
{
    std::vector<double> apart;
    const std::vector<shown>* first = nullptr;
    for (const auto& p : phases) {
        if (p.empty())
            continue;
        if (!first) {
            first = &p;
            continue;
        }
        for (const shown& s : *first) {
            double nearest = halfphase;
            for (const shown& t : p)
                if (t.lit == s.lit)
                    nearest = std::min(nearest, std::fabs(ms(t.start - s.start)));
            if (nearest < halfphase)
                apart.push_back(nearest);
        }
    }
    if (apart.empty())
        return;
    setting.skewmedian = median(apart);
    setting.skewlargest = *std::max_element(apart.begin(), apart.end());
}

// The time the program takes to read keys typed at once: one a cycle, each
// after the cycle it was read in.
double keystime(phaseplan& plan, const std::string& keys)
{
    double total = 0;
    for (char k : keys) {
        total += 2.0 * plan.nextcycle();
        plan.key(k);
    }
    return total;
}

struct stretch {
    std::string name;
    clock::time_point from, to;
    double cpushare = 0;
    std::function<double(std::size_t)> plannedphase;
    bool slowdown = false;
};

bool windowshown(const support::sway& sway)
{
    return sway.msg({"-t", "get_tree"}).find("\"name\": \"flarix") != std::string::npos;
}

displayspath pathrun(const displaysettings& set, bool xwayland, const std::string& folder)
{
    displayspath path;
    path.name = xwayland ? "Xwayland (SDL_VIDEODRIVER=x11)" : "native Wayland (SDL_VIDEODRIVER=wayland)";
    std::filesystem::create_directories(folder);
    support::sway sway(layout, xwayland, folder);
    recorder rec(sway.socketpath());
    const std::string dir = std::filesystem::path(set.program).parent_path().string();
    child app = sway.start(spawn{{set.program},
                                 {xwayland ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=wayland", "SDL_AUDIODRIVER=dummy"},
                                 dir,
                                 -1,
                                 "",
                                 folder + "/flarix-window.log"});
    const auto deadline = clock::now() + 10s;
    while (!windowshown(sway)) {
        checkstop();
        if (!app.running() || clock::now() > deadline)
            throw std::runtime_error("the window did not show within 10 s; see " + folder);
        std::this_thread::sleep_for(50ms);
    }
    // The help text drawn: a key before it is dropped.
    std::this_thread::sleep_for(500ms);

    const auto measure = [&](stretch& s, clock::time_point from) {
        sleepuntil(from);
        const double cpu0 = cputime(app.pid());
        s.from = clock::now();
        sleepuntil(s.from + std::chrono::milliseconds(long(set.seconds * 1000)));
        s.to = clock::now();
        s.cpushare = (cputime(app.pid()) - cpu0) / (ms(s.to - s.from) / 1000);
    };
    const auto steady = [](double phase) { return [phase](std::size_t) { return phase; }; };

    phaseplan plan;
    std::vector<stretch> stretches;
    sway.type({"-k", "space"});
    stretches.push_back({"rate 30", {}, {}, 0, steady(plan.nextcycle()), false});
    measure(stretches.back(), clock::now() + 1s);

    const std::string up(10, 'm'), down(39, 'n');
    for (const auto& [name, keys] : {std::pair<std::string, std::string>{"rate 40", up}, {"rate 1", down}}) {
        const double settle = keystime(plan, keys);
        sway.type({keys});
        const auto typed = clock::now();
        stretches.push_back({name, {}, {}, 0, steady(plan.nextcycle()), false});
        measure(stretches.back(), typed + std::chrono::milliseconds(long(settle) + 500));
    }

    // Read at the end of a cycle of rate 1: up to 2 s.
    sway.type({"a"});
    const auto typed = clock::now();
    plan.key('a');
    std::vector<double> slow;
    for (phaseplan p = plan; slow.size() < 4000;) {
        const double phase = p.nextcycle();
        slow.push_back(phase);
        slow.push_back(phase);
    }
    stretches.push_back({"slow-down", typed, {}, 0, [slow](std::size_t i) { return slow.at(std::min(i, slow.size() - 1)); }, true});
    measure(stretches.back(), typed + 2200ms);
    stretches.back().from = typed;

    sway.type({"q"});
    app.wait(5s);
    const std::vector<presentedoutput> outputs = rec.stop();

    for (stretch& s : stretches) {
        displaysetting setting;
        setting.name = s.name;
        setting.cpushare = s.cpushare;
        clock::time_point from = s.from, to = s.to;
        if (s.slowdown) {
            // From the first short phase on the first output that flashes.
            for (const presentedoutput& o : outputs) {
                bool found = false;
                for (const shown& r : runsof(o.every))
                    if (r.start > s.from && ms(r.end - r.start) < slowdownbelow) {
                        from = r.start - std::chrono::milliseconds(long(s.plannedphase(0) / 2));
                        found = true;
                        break;
                    }
                if (found)
                    break;
            }
            to = from + std::chrono::milliseconds(long(set.seconds * 1000));
        }
        std::vector<std::vector<shown>> phases(outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i)
            setting.outputs.push_back(
                analyse(outputs[i], i < layout.size() ? layout[i].hertz : 0, from, to, s.plannedphase, phases[i]));
        skew(setting, phases, s.plannedphase(0) / 2);
        path.settings.push_back(setting);
    }
    return path;
}

}  // namespace

std::vector<displayspath> displaysruns(const displaysettings& set, const std::string& folder)
{
    std::vector<displayspath> all;
    for (bool xwayland : {false, true}) {
        const std::string missing = support::sway::missing(xwayland);
        displayspath p;
        if (!missing.empty()) {
            p.name = xwayland ? "Xwayland" : "native Wayland";
            p.note = "not measured: " + missing + " is not installed";
        } else {
            try {
                p = pathrun(set, xwayland, folder + (xwayland ? "/xwayland" : "/wayland"));
            } catch (const std::exception& e) {
                checkstop();
                p.name = xwayland ? "Xwayland" : "native Wayland";
                p.note = std::string("failed: ") + e.what();
            }
        }
        all.push_back(p);
    }
    return all;
}

}  // namespace bench
