// The square wave measured from its samples.
#include "runtime/common/tone.h"
#include "tone/samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

samples append(samples a, const samples& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sample positions where the wave changes sign, interpolated between the
// samples on either side (at most one zero sample between them, so silence
// is no crossing).
std::vector<double> crossings(const samples& s)
{
    std::vector<double> at;
    std::size_t last = 0;
    bool seen = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0)
            continue;
        if (seen && (s[i] > 0) != (s[last] > 0) && i - last <= 2)
            at.push_back(double(last) + double(s[last]) / double(s[last] - s[i]) * double(i - last));
        last = i;
        seen = true;
    }
    return at;
}

double measuredhz(const samples& s)
{
    std::vector<double> at = crossings(s);
    if (at.size() < 3)
        return 0;
    double halfperiod = (at.back() - at.front()) / double(at.size() - 1);
    return rate / (2 * halfperiod);
}

TEST(SquareWave, PitchIsTheTimersAndEveryHalfPeriodKeepsIt)
{
    for (unsigned hz : {1000u, 33u, 25u, 26u, 27u, 19u, 5000u}) {
        SCOPED_TRACE(hz);
        rt::squarewave w;
        w.start(hz);
        samples s = fill(w, 10 * rt::squarewave::rate);

        EXPECT_NEAR(measuredhz(s), pchz(hz), pchz(hz) * 1e-5);
        double half = rate / pchz(hz) / 2;
        std::vector<double> at = crossings(s);
        for (std::size_t i = 1; i < at.size(); ++i)
            ASSERT_NEAR(at[i] - at[i - 1], half, 1.0) << "at sample " << at[i];

        auto [lo, hi] = std::minmax_element(s.begin(), s.end());
        EXPECT_EQ(*hi, -*lo);
        EXPECT_GE(*hi, 4000);
        EXPECT_LE(*hi, 16000);
    }
}

TEST(SquareWave, LongToneDoesNotDrift)
{
    // 1193181 / 36157 is exactly 33 Hz: every second holds 33 whole periods.
    rt::squarewave w;
    w.start(33);
    samples first = fill(w, rt::squarewave::rate);
    for (int second = 1; second < 60; ++second)
        ASSERT_EQ(fill(w, rt::squarewave::rate), first) << "second " << second;
}

TEST(SquareWave, BufferBoundariesDoNotTouchTheWave)
{
    rt::squarewave whole;
    whole.start(1000);
    samples expected = fill(whole, 20000);

    rt::squarewave pieces;
    pieces.start(1000);
    samples got;
    const std::size_t sizes[] = {1, 479, 480, 7, 1000, 0, 2, 333};
    for (std::size_t i = 0; got.size() < expected.size(); ++i)
        got = append(got, fill(pieces, std::min(sizes[i % std::size(sizes)], expected.size() - got.size())));
    EXPECT_EQ(got, expected);
}

TEST(SquareWave, NewPitchKeepsThePhase)
{
    struct change {
        unsigned from, to;
        std::size_t at;  // samples into the old pitch
    };
    // Changes in the high half, in the low half and next to an edge.
    const change changes[] = {
        {1000, 5000, 37}, {1000, 5000, 10}, {5000, 1000, 7}, {33, 1000, 1000}, {1000, 33, 47}, {27, 26, 24000},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " + std::to_string(c.at));
        rt::squarewave w;
        w.start(c.from);
        samples before = fill(w, c.at);
        w.start(c.to);
        samples after = fill(w, 5 * rt::squarewave::rate);
        samples s = append(before, after);

        for (std::size_t i = 1; i < s.size(); ++i)
            ASSERT_LE(std::abs(s[i] - s[i - 1]), 2 * rt::squarewave::level) << "at sample " << i;
        // A phase lost at the change shows as a half period shorter or
        // longer than both pitches allow: a doubled or a missing edge.
        double h1 = rate / pchz(c.from) / 2, h2 = rate / pchz(c.to) / 2;
        std::vector<double> at = crossings(s);
        for (std::size_t i = 1; i < at.size(); ++i) {
            double len = at[i] - at[i - 1];
            ASSERT_GE(len, std::min(h1, h2) - 1) << "at sample " << at[i];
            ASSERT_LE(len, std::max(h1, h2) + 1) << "at sample " << at[i];
        }
        EXPECT_NEAR(measuredhz(after), pchz(c.to), pchz(c.to) * 1e-4);
    }
}

TEST(SquareWave, StartsAndStopsAtTheCall)
{
    rt::squarewave fresh;
    fresh.start(1000);
    const samples burst = fill(fresh, 100);

    rt::squarewave w;
    EXPECT_EQ(fill(w, 100), samples(100, 0));
    w.start(1000);
    samples on = fill(w, 100);
    EXPECT_EQ(on, burst);
    EXPECT_EQ(on[0], rt::squarewave::level);
    w.stop();
    EXPECT_EQ(fill(w, 100), samples(100, 0));
    // A new tone begins afresh, not where the last one was cut off.
    w.start(1000);
    EXPECT_EQ(fill(w, 100), burst);
}

TEST(SquareWave, EighteenHertzOrLessChangesNothing)
{
    for (unsigned hz : {0u, 1u, 18u}) {
        SCOPED_TRACE(hz);
        rt::squarewave silent;
        silent.start(hz);
        EXPECT_EQ(fill(silent, 1000), samples(1000, 0));

        rt::squarewave reference, w;
        reference.start(1000);
        w.start(1000);
        fill(reference, 30);
        fill(w, 30);
        w.start(hz);
        EXPECT_EQ(fill(w, 5000), fill(reference, 5000));
    }
}

}  // namespace
