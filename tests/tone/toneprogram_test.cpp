// The speaker end to end: build/flarix under a pseudo-terminal, its tone
// played into a private sound server and measured from the recording of its
// output.
#include "support/files.h"
#include "support/program.h"
#include "support/soundserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::rgb;
using support::heardburst;

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class ToneProgram : public terminalprogram {
protected:
    void SetUp() override
    {
        terminalprogram::SetUp();
        if (std::string why = support::soundserver::missing(support::soundkind::pulseaudio); !why.empty())
            GTEST_SKIP() << why;
        server.emplace(support::soundkind::pulseaudio);
        recorder.emplace(*server);
    }

    ptyterm::options options() const
    {
        ptyterm::options o = terminalprogram::options();
        for (const auto& v : server->clientvariables())
            o.env.push_back(v);
        return o;
    }

    // A key read just as a burst foreseen began withdraws it at once: what
    // the sink held of it still sounds, a few milliseconds at most, just
    // before the burst that the program then asked for. Those are left out.
    std::vector<heardburst> played() const
    {
        std::vector<heardburst> b = recorder->bursts();
        for (std::size_t i = 0; i + 1 < b.size();) {
            if (ms(b[i].end - b[i].begin) < 5 && ms(b[i + 1].begin - b[i].end) < 5)
                b.erase(b.begin() + std::ptrdiff_t(i));
            else
                ++i;
        }
        return b;
    }

    static auto showing(rgb want)
    {
        return [want](const ptyterm::session& s) { return uniform(s, want); };
    }

    std::optional<support::soundserver> server;
    std::optional<support::soundrecorder> recorder;
};

double pchz(unsigned hz)
{
    return 1193181.0 / double(1193181 / hz);
}

// A burst too short to hold a half period has no pitch to measure; any that
// has must be exact.
void expectpitch(const heardburst& b, unsigned hz)
{
    if (b.hz != 0) {
        EXPECT_NEAR(b.hz, pchz(hz), pchz(hz) * 5e-3) << "want " << hz << " Hz";
    }
}

// Lit and dark phases of wt ms each, as heard: each burst ends with its lit
// phase, the next a dark and a lit phase later, and fills its lit phase. The
// first burst after a key (keyed) was foreseen by nothing, as the key might
// have changed it, and may begin as late as the stream's delay. The bounds
// tell a burst in its lit phase from one that spills into the dark; the
// benchmark gives the figures.
void expectphases(const std::vector<heardburst>& b, const std::vector<unsigned>& wt, const std::vector<bool>& keyed)
{
    ASSERT_EQ(b.size(), wt.size());
    ASSERT_GE(b.size(), 2u);
    int off = 0, foreseen = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE("burst " + std::to_string(i) + " of " + std::to_string(wt[i]) + " ms");
        const double lit = ms(b[i].end - b[i].begin);
        EXPECT_LT(lit, wt[i] + 10);
        EXPECT_GT(lit, keyed[i] ? wt[i] - 30.0 : wt[i] - 10.0);
        if (i + 1 < b.size()) {
            EXPECT_NEAR(ms(b[i + 1].end - b[i].end), wt[i] + wt[i + 1], 10);
        }
        if (!keyed[i]) {
            ++foreseen;
            off += std::abs(lit - wt[i]) > 3;
        }
    }
    EXPECT_LE(off, foreseen / 10) << "foreseen bursts longer or shorter than their lit phase by more than 3 ms";
}

TEST_F(ToneProgram, PlaysTheFixedRateAndTheAutomaticRise)
{
    ptyterm::session s(options());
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
    std::this_thread::sleep_for(100ms);

    std::vector<heardburst> b = played();
    // Q, typed in the last few milliseconds of a dark phase, is read too
    // late to keep the burst foreseen from sounding until the end.
    if (!b.empty() && ms(b.back().end - b.back().begin) < 20)
        b.pop_back();
    ASSERT_GE(b.size(), 20u);
    // 30 a second, then the automatic mode from 40 a second, then 40. The
    // first burst after a key may be too short for a pitch, or begin with
    // what the sink held of the burst that the key withdrew.
    std::size_t i = 0;
    std::vector<unsigned> wt;
    std::vector<bool> keyed;
    for (; i < b.size() && b[i].hz > 30; ++i) {
        if (i != 0)
            expectpitch(b[i], 33);
        wt.push_back(33);
        keyed.push_back(i == 0);
    }
    EXPECT_GE(i, 5u);
    std::size_t autostart = i;
    // The keyed burst may hold what the sink kept of the 33 Hz one it
    // withdrew, so the rise is judged from the burst after it.
    for (float w = 25.5f; i < b.size() && !(i > autostart + 1 && b[i].hz < b[i - 1].hz - 0.75); ++i, w += 0.5f) {
        SCOPED_TRACE("automatic burst " + std::to_string(i - autostart));
        // A burst foreseen at the pitch of the one before sounds at it until
        // the program's call, a stream's delay later, raises it by 1 Hz.
        if (i != autostart) {
            EXPECT_NEAR(b[i].hz, pchz(unsigned(w)) - 0.5, 0.75);
        }
        wt.push_back(unsigned(w));
        keyed.push_back(i == autostart);
    }
    EXPECT_GE(i - autostart, 6u) << "the rise 25, 26, 26, 27, 27, 28";
    std::size_t fixed = i;
    for (; i < b.size(); ++i) {
        if (i != fixed)
            expectpitch(b[i], 25);
        wt.push_back(25);
        keyed.push_back(i == fixed);
    }
    EXPECT_GE(i - fixed, 5u);
    expectphases(b, wt, keyed);
}

TEST_F(ToneProgram, PlaysEveryRateDownToOne)
{
    ptyterm::session s(options());
    flashing(s);
    // One key a cycle: a burst at 30, then at each rate from 29 down to 1,
    // then one more at 1 before the Q.
    s.send("S" + std::string(29, 'N') + "xQ");
    ASSERT_EQ(s.waitexit(20s), exitstatus::exited(0));
    std::this_thread::sleep_for(100ms);

    std::vector<heardburst> b = played();
    std::vector<unsigned> wt;
    for (int persec = 30; persec >= 1; --persec)
        wt.push_back(1000u / unsigned(persec));
    wt.push_back(1000);
    ASSERT_EQ(b.size(), wt.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE("burst " + std::to_string(i));
        expectpitch(b[i], wt[i]);
    }
    // Every burst follows a key.
    expectphases(b, wt, std::vector<bool>(b.size(), true));
}

TEST_F(ToneProgram, WithoutASoundSystemItFlashesSilentlyAndSaysWhy)
{
    auto o = options();
    for (const auto& v : support::nosoundserver("/nonexistent/alsa.conf"))
        o.env.push_back(v);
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
    EXPECT_NE(err.find("ALSA: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_TRUE(played().empty());
}

}  // namespace
