// build/flarix-window natively on a headless sway, whose outputs have a real
// frame clock: every phase a whole number of the output's refreshes, the
// same lit and dark counts for every flash of a setting, nothing committed
// twice, as the compositor presented it. The benchmark (bench/run
// --displays) gives the figures.
#include "support/presented.h"
#include "support/sway.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct ratecase {
    const char* name;
    std::size_t output;  // of 60, 144 and 50 Hz
    int faster;          // M presses from rate 30
    unsigned phasems;
};

void PrintTo(const ratecase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowFrames : public ::testing::TestWithParam<ratecase> {};

TEST_P(WindowFrames, EveryFlashOfASettingHasTheSameFrameSplit)
{
    if (const std::string tool = support::sway::missing(false); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    const ratecase& c = GetParam();
    support::tempdir tmp("flarix-frames");
    support::sway sway({{640, 480, 60, 0, 0}, {640, 480, 144, 640, 0}, {640, 480, 50, 1280, 0}}, false, tmp.path());
    sway.msg({"focus", "output", support::sway::outputname(c.output)});
    support::child program = sway.start({{FLARIX_BINARY},
                                         {"SDL_VIDEODRIVER=wayland", "SDL_AUDIODRIVER=dummy",
                                          "ASAN_OPTIONS=detect_leaks=0"},
                                         BUILD_DIR,
                                         -1,
                                         "",
                                         tmp / "stderr.txt"});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (sway.msg({"-t", "get_tree"}).find("\"name\": \"flarix\"") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no window";
        std::this_thread::sleep_for(50ms);
    }
    sway.type({"x"});
    if (c.faster > 0)
        sway.type({std::string(std::size_t(c.faster), 'm')});
    std::this_thread::sleep_for(1s);

    support::recorder recorder(sway.socketpath());
    std::this_thread::sleep_for(6s);
    const std::vector<support::presentedoutput> outputs = recorder.stop();
    sway.type({"q"});
    EXPECT_EQ(program.wait(10s), support::exitstatus::exited(0));

    ASSERT_GT(outputs.size(), c.output);
    const support::presentedoutput& o = outputs[c.output];
    ASSERT_FALSE(o.every.empty()) << o.name;
    const auto from = o.every.front().when, to = o.every.back().when;
    const double period = support::refreshperiod(o, from, to);
    const std::vector<support::presentedphase> phases = support::phasesof(o, from, to);
    // A phase's frames are the refreshes it was presented on: on a loaded
    // machine the compositor's refreshes come less evenly than its period.
    const auto frames = [&](const support::presentedphase& p) {
        return unsigned(std::count_if(o.every.begin(), o.every.end(), [&](const support::presentedframe& f) {
            return f.when >= p.start && f.when < p.end;
        }));
    };
    // The first phase seen whole may be either; flashes begin with a lit one.
    const std::size_t first = !phases.empty() && !phases[0].lit ? 1 : 0;
    std::map<std::pair<unsigned, unsigned>, int> patterns;
    for (std::size_t i = first; i + 1 < phases.size(); i += 2)
        ++patterns[{frames(phases[i]), frames(phases[i + 1])}];
    const double flashes = 6000.0 / (2 * c.phasems);
    std::string seen;
    for (const auto& [split, count] : patterns)
        seen += " " + std::to_string(split.first) + "+" + std::to_string(split.second) + ": " + std::to_string(count);
    // One split, but for a commit that a loaded machine made a frame late
    // now and then (at 144 Hz, half a frame is 3 ms); a phase lost or shown
    // twice makes another pattern too. Splits that alternate from flash to
    // flash make half of them another.
    const auto most = std::max_element(patterns.begin(), patterns.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    int all = 0;
    for (const auto& p : patterns)
        all += p.second;
    ASSERT_GE(most->second, all * 9 / 10) << o.name << " at " << period << " ms:" << seen;
    // The split is the nearest whole frames to the plan.
    const auto [lit, dark] = most->first;
    EXPECT_LE(std::abs(lit * period - c.phasems), 0.6 * period) << seen;
    EXPECT_LE(std::abs((lit + dark) * period - 2 * c.phasems), 0.6 * period) << seen;
    EXPECT_GT(double(phases.size()), flashes) << "phases seen";
    // One commit a phase: the refreshes something was committed to.
    const auto committed = std::count_if(o.damaged.begin(), o.damaged.end(),
                                         [&](const support::presentedframe& f) { return f.when > from && f.when <= to; });
    EXPECT_LE(std::abs(double(committed) - double(phases.size())), 2 + 0.02 * double(phases.size()))
        << committed << " commits for " << phases.size() << " phases";
}

INSTANTIATE_TEST_SUITE_P(Sway, WindowFrames,
                         ::testing::Values(ratecase{"Rate40At60Hz", 0, 10, 25}, ratecase{"Rate30At60Hz", 0, 0, 33},
                                           ratecase{"Rate40At144Hz", 1, 10, 25}, ratecase{"Rate40At50Hz", 2, 10, 25}),
                         [](const ::testing::TestParamInfo<ratecase>& i) { return std::string(i.param.name); });

}  // namespace
