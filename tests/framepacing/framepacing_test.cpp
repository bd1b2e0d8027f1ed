// Phases in whole frames, on a display of the test's own: the counts chosen
// for each rate and refresh, and what a run of phases looks like when
// presented on a frame grid.
#include "runtime/window/framepacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

using rt::win::framepacer;
using rt::win::frameschedule;
using rt::win::framesplit;

constexpr double ms = 1e6;

struct roundingcase {
    unsigned phasems;
    double periodms;
    framesplit split;
    double off;  // of the cycle, as a fraction of the plan's
};

TEST(FramePacing, SplitsACycleIntoTheNearestWholeFrames)
{
    const roundingcase cases[] = {
        {25, 1000 / 60.0, {2, 1}, 0},         // rate 40 at 60 Hz
        {25, 16.3, {2, 1}, -0.022},           // and on a clock a little fast
        {25, 1000 / 144.0, {4, 3}, -0.0278},  // at 144 Hz
        {25, 6.25, {4, 4}, 0},                // at 160 Hz
        {25, 20, {1, 2}, 0.2},                // 2.5 frames a cycle at 50 Hz
        {25, 20.15, {1, 2}, 0.209},           // 2.48: 1+1 would flash a fifth faster
        {33, 1000 / 60.0, {2, 2}, 0.0101},    // rate 30
        {33, 1000 / 144.0, {5, 5}, 0.0522},
        {500, 16.3, {31, 30}, -0.0057},       // rate 2
        {1000, 1000 / 60.0, {60, 60}, 0},     // rate 1
        {1000, 16.3, {61, 62}, 0.00245},
        {1000, 20.15, {50, 49}, -0.00265},
        {2, 1000 / 60.0, {1, 1}, 7.3333},      // shorter than a frame: one each
    };
    for (const roundingcase& c : cases) {
        const double phase = c.phasems * ms;
        const double period = c.periodms * ms;
        const framesplit s = rt::win::splitframes(phase, phase, period);
        EXPECT_EQ(s.lit, c.split.lit) << c.phasems << " ms at " << c.periodms << " ms";
        EXPECT_EQ(s.dark, c.split.dark) << c.phasems << " ms at " << c.periodms << " ms";
        EXPECT_NEAR(rt::win::splitoff(s, phase, phase, period), c.off, 0.0001)
            << c.phasems << " ms at " << c.periodms << " ms";
    }
}

// A display whose frames come every periodms from an arbitrary start, and a
// program that asks for phases as the window edition does: each one's
// colour committed when the schedule says, presented on the first frame
// after that, heard a little late.
class display {
public:
    explicit display(double periodms, double nominalms) : period(periodms * ms), frames(nominalms * ms) {}

    // Shows a phase of phasems; returns when it was presented.
    std::int64_t phase(unsigned phasems, bool lit, bool changing)
    {
        frames.next(phasems, lit, changing, now);
        const std::int64_t commit = std::max(now, frames.commitat()) + commitlateness;
        const std::int64_t shown = grid(commit);
        frames.presented(shown + std::int64_t(jitter(random)), true);
        // The frame clock's probe, an empty commit right after.
        if (!frames.calibrated())
            frames.presented(grid(shown + 1) + std::int64_t(jitter(random)), false);
        now = std::max(commit, frames.nextcommitat());
        return shown;
    }

    double period;
    frameschedule frames;
    std::int64_t commitlateness = 0;

private:
    // The first frame at or after t.
    std::int64_t grid(std::int64_t t) const
    {
        const std::int64_t start = 123'456'789;
        return start + std::int64_t(std::ceil(double(t - start) / period) * period);
    }

    std::int64_t now = 1'000'000'000;
    std::mt19937 random{19};
    std::uniform_real_distribution<double> jitter{0, 0.4 * ms};
};

// The frames each phase was shown for, from when each was presented.
std::vector<unsigned> lengths(const std::vector<std::int64_t>& shown, double period)
{
    std::vector<unsigned> frames;
    for (std::size_t i = 1; i < shown.size(); ++i)
        frames.push_back(unsigned(std::lround(double(shown[i] - shown[i - 1]) / period)));
    return frames;
}

struct steadycase {
    unsigned phasems;
    double periodms;
    double nominalms;
    framesplit split;
};

TEST(FramePacing, EveryFlashOfASettingHasTheSameCounts)
{
    const steadycase cases[] = {
        {25, 16.3, 1000 / 60.0, {2, 1}},
        {25, 6.13, 1000 / 144.0, {4, 4}},
        {25, 20.15, 20, {1, 2}},
        {33, 16.3, 1000 / 60.0, {2, 2}},
        {142, 16.3, 1000 / 60.0, {9, 8}},  // a dark phase too short to correct
    };
    for (const steadycase& c : cases) {
        display d(c.periodms, c.nominalms);
        // The program starts at rate 30, which learns the refresh.
        for (int i = 0; i < 30; ++i)
            d.phase(33, i % 2 == 0, false);
        std::vector<std::int64_t> shown;
        for (int i = 0; i <= int(6000 / (2 * c.phasems)); ++i) {
            shown.push_back(d.phase(c.phasems, true, false));
            shown.push_back(d.phase(c.phasems, false, false));
        }
        const std::vector<unsigned> frames = lengths(shown, d.period);
        std::map<std::pair<unsigned, unsigned>, int> patterns;
        for (std::size_t i = 0; i + 1 < frames.size(); i += 2)
            ++patterns[{frames[i], frames[i + 1]}];
        ASSERT_EQ(patterns.size(), 1u) << c.phasems << " ms at " << c.periodms << " ms";
        EXPECT_EQ(patterns.begin()->first, std::make_pair(c.split.lit, c.split.dark))
            << c.phasems << " ms at " << c.periodms << " ms";
        EXPECT_NEAR(d.frames.period(), c.periodms * ms, c.periodms * ms * 0.001);
    }
}

// Mean phase over ten seconds against the plan, where long dark phases are
// corrected and while the plan changes by itself.
TEST(FramePacing, LongPhasesAndTheSlowDownKeepTheMeanOfThePlan)
{
    for (const double period : {16.3, 1000 / 144.0, 20.15}) {
        display d(period, 1000 / 60.0);
        // The refresh is learned on phases at rate 30 first.
        for (int i = 0; i < 20; ++i)
            d.phase(33, i % 2 == 0, false);
        std::vector<std::int64_t> shown;
        double planned = 0;
        for (int i = 0; i < 20; ++i) {
            shown.push_back(d.phase(500, i % 2 == 0, false));
            planned += 500 * ms;
        }
        shown.push_back(d.phase(33, true, false));
        planned -= 500 * ms;
        const std::vector<unsigned> frames = lengths(shown, d.period);
        for (std::size_t i = 0; i < frames.size(); i += 2)
            EXPECT_EQ(frames[i], frames[0]) << "the lit phases keep their count";
        EXPECT_NEAR(double(shown.back() - shown.front()) / (planned + 500 * ms), 1.0, 0.005) << period;

        // The slow-down: phases from 25 ms growing each cycle.
        shown.clear();
        planned = 0;
        float wt = 25;
        while (planned < 10000 * ms) {
            const auto phase = unsigned(wt);
            shown.push_back(d.phase(phase, true, true));
            shown.push_back(d.phase(phase, false, true));
            planned += 2 * phase * ms;
            wt += 0.5f;
        }
        shown.push_back(d.phase(33, true, false));
        EXPECT_NEAR(double(shown.back() - shown.front()) / planned, 1.0, 0.005) << period;
        for (const unsigned f : lengths(shown, d.period))
            EXPECT_GE(f, 1u);
    }
}

TEST(FramePacing, ACommitLateByAFrameLosesNoPhase)
{
    display d(16.3, 1000 / 60.0);
    std::vector<std::int64_t> shown;
    for (int i = 0; i < 200; ++i) {
        // Now and then a commit comes so late that its frame has gone.
        d.commitlateness = i % 17 == 16 ? std::int64_t(9 * ms) : 0;
        shown.push_back(d.phase(25, i % 2 == 0, false));
    }
    // The phase before a late one is shown a frame longer; every other
    // keeps its count, the late one too.
    const std::vector<unsigned> frames = lengths(shown, d.period);
    for (std::size_t i = 40; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], (i % 2 == 0 ? 2u : 1u) + (i % 17 == 15 ? 1u : 0u)) << i;
}

// Another display following the phases of a 60 Hz one at rate 40 (2+1 of
// 16.3 ms): each phase on its own refresh near the leading one's, never two
// on one refresh, none on a refresh whose commit time has gone; its title's
// counts the nearest to the leading one's phases.
TEST(FramePacing, AFollowingDisplayKeepsInStepAndLosesNoPhase)
{
    for (const double periodms : {6.13, 16.3, 20.15}) {
        display lead(16.3, 1000 / 60.0);
        frameschedule grid(periodms * ms);
        rt::win::framefollower follower;
        const double period = periodms * ms;
        const std::int64_t start = 7'654'321;
        std::int64_t previous = 0;
        for (int i = 0; i < 300; ++i) {
            const std::int64_t leading = lead.phase(25, i % 2 == 0, false);
            // The program asks half a leading frame before that is presented.
            const std::int64_t now = leading - std::int64_t(8 * ms);
            const std::int64_t frame = follower.place(leading, grid, now + std::llround(period / 2));
            // Presented where it was placed, on the display's own grid.
            const double onframes = double(frame - start) / period;
            grid.presented(start + std::llround(std::round(onframes) * period), true);
            if (i < 40)
                continue;
            EXPECT_NEAR(onframes, std::round(onframes), 0.01) << periodms << " ms, phase " << i;
            EXPECT_GE(double(frame - previous), 0.99 * period) << periodms << " ms, phase " << i;
            EXPECT_GE(double(frame) - period / 2, double(now) - 1) << "a commit time gone";
            // A display slower than the leading one's dark phase falls up to
            // half of its frame more behind now and then, and catches up.
            EXPECT_LE(std::abs(double(frame - leading)), 1.5 * period) << periodms << " ms, phase " << i;
            previous = frame;
        }
        const rt::shownframes f = rt::win::followingframes(lead.frames.frames(), grid.period());
        EXPECT_EQ(f.lit, unsigned(std::max(1L, std::lround(2 * 16.3 / periodms)))) << periodms;
        EXPECT_EQ(f.dark, unsigned(std::max(1L, std::lround(16.3 / periodms)))) << periodms;
        EXPECT_NEAR(f.hertz, 1000 / periodms, 0.002 * 1000 / periodms);
    }
}

}  // namespace
