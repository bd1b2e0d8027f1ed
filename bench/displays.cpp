/*
 * Runs the program under a headless sway, natively and through Xwayland, and compares the
 * refreshes recorded on each output with the phases planned. For each path, pathrun types keys to
 * change the rate and gives the same keys to a phaseplan, so that the plan stays in step with the
 * program. It notes when each setting was measured, and analyses the recording after the program
 * has been told to quit. A path that fails or lacks a tool becomes a note in the result, while a
 * stop signal ends the whole run.
 */
#include "displays.h"

#include "common.h"
#include "output.h"
#include "plan.h"
#include "refreshes.h"
#include "support/sway.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace bench {

namespace {

// The order matters: pathrun takes the refresh rate of a recorded output from the entry at the
// same index.
const std::vector<support::swayoutput> layout{{640, 480, 60, 0, 0}, {640, 480, 144, 640, 0}, {640, 480, 50, 1280, 0}};

// The first phase of the slow-down is the first this much shorter than a
// phase of rate 1.
constexpr double slowdownbelow = 500;

void sleepuntil(clock::time_point t)
{
    // Naps of at most 20 ms, so that a stop signal is noticed soon even in a long wait.
    while (clock::now() < t) {
        checkstop();
        std::this_thread::sleep_for(std::min<clock::duration>(t - clock::now(), 20ms));
    }
}

// The time the program takes to read keys typed at once: one a cycle, each
// after the cycle it was read in.
double keystime(phaseplan& plan, const std::string& keys)
{
    double total = 0;
    for (char k : keys) {
        // nextcycle gives the length of one phase, and a cycle has two: if it gave 33 and then 32
        // ms, two keys would take 130 ms. The caller's plan is moved on past the keys, so its next
        // cycle is one at the new rate.
        total += 2.0 * plan.nextcycle();
        plan.key(k);
    }
    return total;
}

// One setting and the time it was measured. plannedphase gives the planned length in ms of the
// phase with that index; slowdown marks the stretch whose start is found later in the recording.
struct stretch {
    std::string name;
    clock::time_point from, to;
    double cpushare = 0;
    std::function<double(std::size_t)> plannedphase;
    bool slowdown = false;
    std::vector<std::pair<std::string, std::string>> windows{};
};

// Every refresh recorded, for a closer look: since the first, in ms.
void writeframes(const std::vector<presentedoutput>& outputs, const std::string& path)
{
    std::ofstream out = create(path);
    out << "output,stream,ms,rgb\n";
    // The earliest first refresh of any output is the common zero, so rows of different outputs
    // can be compared.
    clock::time_point t0 = clock::time_point::max();
    for (const presentedoutput& o : outputs)
        if (!o.every.empty())
            t0 = std::min(t0, o.every.front().when);
    char rgb[8];
    for (const presentedoutput& o : outputs)
        for (const auto& [stream, frames] : {std::pair{"every", &o.every}, std::pair{"damaged", &o.damaged}})
            for (const presentedframe& f : *frames) {
                std::snprintf(rgb, sizeof rgb, "%06x", unsigned(f.rgb));
                out << o.name << ',' << stream << ',' << fixed(ms(f.when - t0), 3) << ',' << rgb << '\n';
            }
}

displayspath pathrun(const displaysettings& set, bool xwayland, const std::string& folder)
{
    displayspath path;
    path.name = xwayland ? "Xwayland (SDL_VIDEODRIVER=x11)" : "native Wayland (SDL_VIDEODRIVER=wayland)";
    std::filesystem::create_directories(folder);
    // On an exception these locals are destroyed in reverse: the program first, then the recorder,
    // then the compositor both depend on.
    support::sway sway(layout, xwayland, folder);
    recorder rec(sway.socketpath());
    const std::string dir = std::filesystem::path(set.program).parent_path().string();
    child app = sway.start(spawn{{set.program},
                                 {xwayland ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=wayland"},
                                 dir,
                                 -1,
                                 "",
                                 folder + "/flarix-window.log"});
    const auto deadline = clock::now() + 10s;
    while (sway.windows().empty()) {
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
        // Processor seconds over elapsed seconds: 0.5 s used in 10 s gives 0.05.
        s.cpushare = (cputime(app.pid()) - cpu0) / (ms(s.to - s.from) / 1000);
        s.windows = sway.windows();
    };
    const auto steady = [](double phase) { return [phase](std::size_t) { return phase; }; };

    phaseplan plan;
    // measure gets a reference to the last element, so it has to finish before the next push_back,
    // which may move the elements.
    std::vector<stretch> stretches;
    sway.type({"-k", "space"});
    stretches.push_back({"rate 30", {}, {}, 0, steady(plan.nextcycle()), false});
    measure(stretches.back(), clock::now() + 1s);

    // Each key moves the rate by one: 30 + 10 = 40, then 40 - 39 = 1.
    const std::string up(10, 'm'), down(39, 'n');
    for (const auto& [name, keys] : {std::pair<std::string, std::string>{"rate 40", up}, {"rate 1", down}}) {
        // This has to come before the plan is asked for the steady phase below, which would
        // otherwise be that of the old rate.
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
    // Runs a copy ahead, leaving plan as it is. Each cycle is entered as two equal phases, so 4000
    // entries cover 2000 cycles; later indexes get the last length.
    for (phaseplan p = plan; slow.size() < 4000;) {
        const double phase = p.nextcycle();
        slow.push_back(phase);
        slow.push_back(phase);
    }
    const auto slowplan = [slow](std::size_t i) { return slow.at(std::min(i, slow.size() - 1)); };
    stretches.push_back({"slow-down", typed, {}, 0, slowplan, true});
    measure(stretches.back(), typed + 2200ms);
    // measure started 2.2 s after the key, past the longest wait for it to be read. The start is
    // now put back to the key press so that the search below covers the change itself; the
    // processor share keeps the span it was measured over.
    stretches.back().from = typed;

    sway.type({"q"});
    app.wait(5s);
    const std::vector<presentedoutput> outputs = rec.stop();
    writeframes(outputs, folder + "/frames.csv");

    for (stretch& s : stretches) {
        displaysetting setting;
        setting.name = s.name;
        setting.cpushare = s.cpushare;
        setting.windows = s.windows;
        clock::time_point from = s.from, to = s.to;
        if (s.slowdown) {
            // From the first short phase on the first output that flashes.
            for (const presentedoutput& o : outputs) {
                bool found = false;
                // Phases of rate 1 last about 1000 ms, so the first one under 500 ms marks the
                // change. Outputs without such a phase are passed over.
                for (const presentedphase& r : support::phasesof(o, s.from, s.to + 3s))
                    if (r.start > s.from && ms(r.end - r.start) < slowdownbelow) {
                        // Starts half a planned phase early, so that the first short phase begins
                        // inside the stretch: 16 ms early for a phase of 33 ms.
                        from = r.start - std::chrono::milliseconds(long(s.plannedphase(0) / 2));
                        found = true;
                        break;
                    }
                if (found)
                    break;
            }
            // The end moves with the start, which keeps the stretch as long as those of the other
            // settings.
            to = from + std::chrono::milliseconds(long(set.seconds * 1000));
        }
        std::vector<std::vector<presentedphase>> phases(outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i)
            setting.outputs.push_back(
                analyse(outputs[i], i < layout.size() ? layout[i].hertz : 0, from, to, s.plannedphase, phases[i]));
        // Comparing outputs needs the phases of them all, which the loop above has just filled in.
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
                // The exception may come from a stop signal; this throws again then, instead of
                // noting a failure and going on to the next path.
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
