// The phases the benchmark finds in an output's refreshes, from refreshes
// made up for each case: lengths in refreshes, lost phases, commits and
// skew.
#include "refreshes.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace bench {

namespace {

constexpr std::uint32_t white = 0xFFFFFF, grey = 0x3F3F3F;

struct madephase {
    bool lit;
    unsigned refreshes;
    unsigned commits = 1;  // at its first refreshes
};

// The phases one after the other from t0 + offset, a refresh every period
// ms; a refresh left out as the recorder may miss one, where skip says.
presentedoutput made(const std::vector<madephase>& phases, double period, double offset = 0,
                     std::size_t skip = ~std::size_t(0))
{
    presentedoutput o;
    o.name = "HEADLESS-1";
    const clock::time_point t0{std::chrono::seconds(100)};
    std::size_t n = 0;
    for (const madephase& p : phases)
        for (unsigned r = 0; r < p.refreshes; ++r, ++n) {
            const presentedframe f{t0 + std::chrono::microseconds(long((offset + double(n) * period) * 1000)),
                                   p.lit ? white : 0};
            if (n != skip)
                o.every.push_back(f);
            if (r < p.commits)
                o.damaged.push_back(f);
        }
    return o;
}

std::vector<madephase> repeated(std::vector<madephase> flash, std::size_t times)
{
    std::vector<madephase> all;
    for (std::size_t i = 0; i < times; ++i)
        all.insert(all.end(), flash.begin(), flash.end());
    return all;
}

outputphases analysed(const presentedoutput& o, double planned, std::vector<presentedphase>& phases)
{
    const clock::time_point from{std::chrono::seconds(100)}, to = from + std::chrono::seconds(60);
    return analyse(o, 60, from, to, [planned](std::size_t) { return planned; }, phases);
}

}  // namespace

TEST(Refreshes, PhasesCountedInRefreshesAgainstThePlan)
{
    const struct {
        const char* name;
        std::vector<madephase> phases;
        double period;
        double planned;
        std::size_t skip;
        std::map<std::pair<unsigned, unsigned>, std::size_t> patterns;
        std::size_t lost;
        std::map<unsigned, std::size_t> commits;
        std::size_t uncopied;
    } cases[] = {
        // The last phase's end is never seen: 39 phases of 40.
        {"rate 40 alternating", repeated({{true, 2}, {false, 1}, {true, 1}, {false, 2}}, 10), 16.25, 25, ~std::size_t(0),
         {{{2, 1}, 10}, {{1, 2}, 9}}, 0, {{1, 39}}, 0},
        {"every phase committed twice", repeated({{true, 2, 2}, {false, 2, 2}}, 10), 16.25, 33, ~std::size_t(0),
         {{{2, 2}, 9}}, 0, {{2, 19}}, 0},
        // Lit 2, dark 2 lost, lit 2: one lit stretch of 6 refreshes.
        {"a dark phase lost", {{true, 2}, {false, 2}, {true, 6}, {false, 2}, {true, 2}, {false, 2}, {true, 2}}, 16.25, 33,
         ~std::size_t(0), {{{2, 2}, 2}, {{6, 2}, 1}}, 1, {{1, 6}}, 0},
        // 25 ms phases on 20 ms refreshes: 1 or 2 each, none lost.
        {"phases of 1 and 2 refreshes at 50 Hz", repeated({{true, 2}, {false, 1}, {true, 1}, {false, 1}}, 10), 20.4,
         25,
         ~std::size_t(0), {{{2, 1}, 10}, {{1, 1}, 9}}, 0, {{1, 39}}, 0},
        // Counted by its length all the same.
        {"a refresh the recorder missed", repeated({{true, 2}, {false, 2}}, 5), 16.25, 33, 5, {{{2, 2}, 4}}, 0, {{1, 9}}, 1},
    };
    for (const auto& c : cases) {
        std::vector<presentedphase> phases;
        const outputphases f = analysed(made(c.phases, c.period, 0, c.skip), c.planned, phases);
        EXPECT_NEAR(f.period, c.period, 0.01) << c.name;
        EXPECT_EQ(f.patterns, c.patterns) << c.name;
        EXPECT_EQ(f.lost, c.lost) << c.name;
        EXPECT_EQ(f.commits, c.commits) << c.name;
        EXPECT_EQ(f.uncopied, c.uncopied) << c.name;
        EXPECT_EQ(f.phases, phases.size()) << c.name;
    }
}

TEST(Refreshes, DutyCycleAndMeanPhase)
{
    std::vector<presentedphase> phases;
    const outputphases f = analysed(made(repeated({{true, 2}, {false, 1}}, 20), 16.25), 25, phases);
    EXPECT_NEAR(f.duty, 2.0 / 3, 0.001);
    EXPECT_NEAR(f.dutylow, 2.0 / 3, 0.001);
    EXPECT_NEAR(f.dutyhigh, 2.0 / 3, 0.001);
    // 20 lit phases of 2 refreshes and 19 dark ones of 1 seen whole.
    EXPECT_NEAR(f.meanphase, 59 * 16.25 / 39, 0.01);
    EXPECT_EQ(f.planned, 25);
}

TEST(Refreshes, AnOutputThatDoesNotFlash)
{
    presentedoutput o = made(repeated({{true, 1}}, 50), 6.25);
    for (presentedframe& p : o.every)
        p.rgb = grey;
    std::vector<presentedphase> phases;
    const outputphases f = analysed(o, 33, phases);
    EXPECT_EQ(f.phases, 0u);
    EXPECT_TRUE(phases.empty());
    EXPECT_EQ(f.shows, grey);
}

TEST(Refreshes, SkewBetweenOutputs)
{
    const std::vector<madephase> flashes = repeated({{true, 2}, {false, 2}}, 10);
    std::vector<std::vector<presentedphase>> phases(3);
    analysed(made(flashes, 16.25), 33, phases[0]);
    analysed(made(flashes, 16.25, 4), 33, phases[1]);
    presentedoutput still = made(flashes, 20);
    for (presentedframe& p : still.every)
        p.rgb = grey;
    analysed(still, 33, phases[2]);

    displaysetting together;
    skew(together, phases, 16.5);
    ASSERT_TRUE(together.skewmedian);
    EXPECT_NEAR(*together.skewmedian, 4, 0.01);
    EXPECT_NEAR(*together.skewlargest, 4, 0.01);

    displaysetting alone;
    phases[1].clear();
    skew(alone, phases, 16.5);
    EXPECT_FALSE(alone.skewmedian);
}

}  // namespace bench
