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
#include <optional>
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

// The phases an output showed, in its refreshes: the time of each colour
// change over the median time between refreshes.
struct runs {
    std::vector<bool> lit;
    std::vector<unsigned> frames;
    double period = 0;
};

runs phasesof(const support::presentedoutput& o)
{
    runs r;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < o.every.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(o.every[i].when - o.every[i - 1].when).count());
    if (gaps.empty())
        return r;
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    r.period = gaps[gaps.size() / 2];
    std::optional<std::size_t> start;
    for (std::size_t i = 1; i < o.every.size(); ++i) {
        if (o.every[i].rgb == o.every[i - 1].rgb)
            continue;
        if (start) {
            const double ms = std::chrono::duration<double, std::milli>(o.every[i].when - o.every[*start].when).count();
            r.frames.push_back(unsigned(std::lround(ms / r.period)));
            r.lit.push_back(o.every[*start].rgb != 0);
        }
        start = i;
    }
    return r;
}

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
    const runs r = phasesof(o);
    // The first phase seen whole may be either; flashes begin with a lit one.
    const std::size_t first = !r.lit.empty() && !r.lit[0] ? 1 : 0;
    std::map<std::pair<unsigned, unsigned>, int> patterns;
    for (std::size_t i = first; i + 1 < r.frames.size(); i += 2)
        ++patterns[{r.frames[i], r.frames[i + 1]}];
    const double flashes = 6000.0 / (2 * c.phasems);
    std::string seen;
    for (const auto& [split, count] : patterns)
        seen += " " + std::to_string(split.first) + "+" + std::to_string(split.second) + ": " + std::to_string(count);
    // One split, but for a commit that a loaded machine made a frame late
    // now and then; a phase lost or shown twice makes another pattern too.
    const auto most = std::max_element(patterns.begin(), patterns.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    int all = 0;
    for (const auto& p : patterns)
        all += p.second;
    ASSERT_GE(most->second, all * 97 / 100) << o.name << " at " << r.period << " ms:" << seen;
    // The split is the nearest whole frames to the plan.
    const auto [lit, dark] = most->first;
    EXPECT_LE(std::abs(lit * r.period - c.phasems), 0.6 * r.period) << seen;
    EXPECT_LE(std::abs((lit + dark) * r.period - 2 * c.phasems), 0.6 * r.period) << seen;
    EXPECT_GT(double(r.frames.size()), flashes) << "phases seen";
    // One commit a phase: the refreshes something was committed to.
    const auto from = o.every.front().when, to = o.every.back().when;
    const auto committed = std::count_if(o.damaged.begin(), o.damaged.end(),
                                         [&](const support::presentedframe& f) { return f.when > from && f.when <= to; });
    EXPECT_LE(std::abs(double(committed) - double(r.frames.size())), 2 + 0.02 * double(r.frames.size()))
        << committed << " commits for " << r.frames.size() << " phases";
}

INSTANTIATE_TEST_SUITE_P(Sway, WindowFrames,
                         ::testing::Values(ratecase{"Rate40At60Hz", 0, 10, 25}, ratecase{"Rate30At60Hz", 0, 0, 33},
                                           ratecase{"Rate40At144Hz", 1, 10, 25}, ratecase{"Rate40At50Hz", 2, 10, 25}),
                         [](const ::testing::TestParamInfo<ratecase>& i) { return std::string(i.param.name); });

}  // namespace
