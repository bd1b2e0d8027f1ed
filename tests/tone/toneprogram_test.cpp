// The speaker end to end: build/flarix under a pseudo-terminal, its tone
// written by SDL's file output and measured from the samples.
#include "support/files.h"
#include "support/program.h"
#include "tone/samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::rgb;

class ToneProgram : public terminalprogram {
protected:
    ptyterm::options options(const std::string& driver) const
    {
        ptyterm::options o = terminalprogram::options();
        o.env.push_back({"SDL_AUDIODRIVER", driver});
        o.env.push_back({"SDL_DISKAUDIOFILE", audio()});
        return o;
    }

    std::string audio() const { return tmp / "audio.raw"; }

    std::vector<burst> played() const { return bursts(readsamples(audio())); }

    static auto showing(rgb want)
    {
        return [want](const ptyterm::session& s) { return uniform(s, want); };
    }
};

// A burst that lost more than its first half period to a late callback (see
// below) has no pitch to measure; any that has must be exact.
void expectpitch(const burst& b, unsigned hz)
{
    if (b.hz != 0) {
        EXPECT_NEAR(b.hz, pchz(hz), pchz(hz) * 5e-3) << "want " << hz << " Hz";
    }
}

// Lit and dark phases of wt ms each. SDL's file output runs a little slower
// than the clock (each buffer waits 5 ms after it is written, and longer on a
// busy machine), and the time a callback runs late is missing from the file.
// So the run may only be shorter on the file than on the clock, and each
// cycle is measured on the file's own time: its burst must be its half. Most
// are exact; a late callback or a late phase shifts one.
void expectphases(const std::vector<burst>& b, const std::vector<unsigned>& wt)
{
    ASSERT_EQ(b.size(), wt.size());
    ASSERT_GE(b.size(), 2u);
    double clock = 0;
    int off = 0, unmeasured = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i) + " of 2 x " + std::to_string(wt[i]) + " ms");
        clock += 2.0 * wt[i];
        double cycle = double(b[i + 1].begin - b[i].begin) * 1000 / rate;
        double lit = b[i].ms(), dark = cycle - lit;
        // The time dropped grows with the phase's length.
        EXPECT_NEAR(lit, dark, 15 + wt[i] * 0.05);
        off += std::abs(lit - dark) > 3 + wt[i] * 0.02;
        unmeasured += b[i].hz == 0;
    }
    double file = double(b.back().begin - b.front().begin) * 1000 / rate;
    EXPECT_GT(file, clock * 0.85);
    EXPECT_LT(file, clock * 1.01 + 5);
    EXPECT_LE(off, int(b.size()) / 3) << "cycles whose lit and dark phases differ by more than 3 ms and 2 %";
    EXPECT_LE(unmeasured, int(b.size()) / 10) << "bursts too short to hold a half period";
}

TEST_F(ToneProgram, PlaysTheFixedRateAndTheAutomaticRise)
{
    ptyterm::session s(options("disk"));
    flashing(s);
    // Keys apply once per cycle: each has a few cycles to itself.
    s.send("S");
    s.pump(0ms);
    drain(s, 500ms);
    s.send("A");
    drain(s, 800ms);
    s.send("m");
    drain(s, 400ms);
    s.send("Q");
    ASSERT_EQ(s.waitexit(5s), exitstatus::exited(0));

    std::vector<burst> b = played();
    ASSERT_GE(b.size(), 20u);
    // 30 a second, then the automatic mode from 40 a second, then 40.
    std::size_t i = 0;
    std::vector<unsigned> wt;
    for (; i < b.size() && b[i].hz > 30; ++i) {
        expectpitch(b[i], 33);
        wt.push_back(33);
    }
    EXPECT_GE(i, 5u);
    std::size_t autostart = i;
    for (float w = 25.5f; i < b.size() && !(i > autostart && b[i].hz < b[i - 1].hz - 0.5); ++i, w += 0.5f) {
        SCOPED_TRACE("automatic burst " + std::to_string(i - autostart));
        expectpitch(b[i], unsigned(w));
        wt.push_back(unsigned(w));
    }
    EXPECT_GE(i - autostart, 6u) << "the rise 25, 26, 26, 27, 27, 28";
    std::size_t fixed = i;
    for (; i < b.size(); ++i) {
        expectpitch(b[i], 25);
        wt.push_back(25);
    }
    EXPECT_GE(i - fixed, 5u);
    expectphases(b, wt);
}

TEST_F(ToneProgram, PlaysEveryRateDownToOne)
{
    ptyterm::session s(options("disk"));
    flashing(s);
    // One key a cycle: a burst at 30, then at each rate from 29 down to 1,
    // then one more at 1 before the Q.
    s.send("S" + std::string(29, 'N') + "xQ");
    ASSERT_EQ(s.waitexit(20s), exitstatus::exited(0));

    std::vector<burst> b = played();
    std::vector<unsigned> wt;
    for (int persec = 30; persec >= 1; --persec)
        wt.push_back(1000u / unsigned(persec));
    wt.push_back(1000);
    ASSERT_EQ(b.size(), wt.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE("burst " + std::to_string(i));
        expectpitch(b[i], wt[i]);
    }
    expectphases(b, wt);
}

TEST_F(ToneProgram, WithoutADeviceItFlashesSilentlyAndSaysWhy)
{
    auto o = options("nonexistent");
    o.stderrpath = tmp / "err.txt";
    ptyterm::session s(o);
    flashing(s);
    s.send("S");
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(s.waitfor(showing(black), 2s));
        ASSERT_TRUE(s.waitfor(showing(white), 2s));
    }
    s.send("Q");
    ASSERT_EQ(s.waitexit(5s), exitstatus::exited(0));
    std::string err = slurp(tmp / "err.txt");
    EXPECT_EQ(err.rfind("flarix: no sound: ", 0), 0u) << err;
    EXPECT_NE(err.find("nonexistent"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
}

}  // namespace
