// The square wave measured from its samples, and the speaker through SDL's
// file output and through a driver that cannot open.
#include "runtime/common/clock.h"
#include "runtime/common/speaker.h"
#include "runtime/common/tone.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using samples = std::vector<std::int16_t>;

constexpr double rate = rt::squarewave::rate;

samples fill(rt::squarewave& w, std::size_t frames)
{
    samples s(frames);
    w.fill(s.data(), frames);
    return s;
}

samples append(samples a, const samples& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The wave's pitch as the PC timer makes it.
double pchz(unsigned hz)
{
    return 1193181.0 / double(1193181 / hz);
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

TEST(squarewave, pitchisthetimersandeveryhalfperiodkeepsit)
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

TEST(squarewave, longtonedoesnotdrift)
{
    // 1193181 / 36157 is exactly 33 Hz: every second holds 33 whole periods.
    rt::squarewave w;
    w.start(33);
    samples first = fill(w, rt::squarewave::rate);
    for (int second = 1; second < 60; ++second)
        ASSERT_EQ(fill(w, rt::squarewave::rate), first) << "second " << second;
}

TEST(squarewave, bufferboundariesdonottouchthewave)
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

TEST(squarewave, newpitchkeepsthephase)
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

TEST(squarewave, startsandstopsatthecall)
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

TEST(squarewave, eighteenhertzorlesschangesnothing)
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

class speaker : public ::testing::Test {
protected:
    void TearDown() override
    {
        rt::speakerclose();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        if (!path.empty())
            std::remove(path.c_str());
    }

    void todisk()
    {
        char templ[] = "/tmp/flarix-tone-XXXXXX";
        int fd = mkstemp(templ);
        ASSERT_GE(fd, 0);
        close(fd);
        path = templ;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    }

    samples written()
    {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        samples s(bytes.size() / 2);
        std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(s.size() * 2), reinterpret_cast<char*>(s.data()));
        return s;
    }

    std::string path;
};

void sleepms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr std::int64_t million = 1000000;

// Runs of tone, [begin, end) in samples; silences shorter than a millisecond
// are within the wave (a sample straddling an edge may be 0).
std::vector<std::pair<std::size_t, std::size_t>> bursts(const samples& s)
{
    std::vector<std::pair<std::size_t, std::size_t>> at;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0)
            continue;
        if (!at.empty() && i - at.back().second < 48)
            at.back().second = i + 1;
        else
            at.push_back({i, i + 1});
    }
    return at;
}

TEST_F(speaker, burstsandsilenceslastexactlyasbetweenthecalls)
{
    todisk();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    ASSERT_TRUE(rt::speakeropen(-1));
    sleepms(100);
    // Lit and dark phases of 33 ms, never a whole number of 5 ms buffers: a
    // change held for the next buffer would make them 30 or 35 ms.
    const int cycles = 7;
    // When each call was made, as this thread may wake late.
    std::vector<std::int64_t> at;
    std::int64_t t = rt::monotonicns();
    for (int i = 0; i < cycles; ++i) {
        at.push_back(rt::monotonicns());
        rt::speakersound(1000);
        rt::sleepuntil(t += 33 * million);
        at.push_back(rt::monotonicns());
        rt::speakernosound();
        rt::sleepuntil(t += 33 * million);
    }
    sleepms(50);
    rt::speakerclose();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_EVENTS), 0u) << "closing the speaker quit more than audio";
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    EXPECT_EQ(rt::speakerproblem(), nullptr);

    samples s = written();
    auto b = bursts(s);
    ASSERT_EQ(b.size(), std::size_t(cycles)) << s.size() << " samples";
    // Exact to the sample but for the time the callback runs late, which SDL's
    // file output drops: in the typical cycle the burst and the silence after
    // it differ exactly as the calls did, a late one is off by the lateness.
    // The file itself runs a little slower than the clock (each buffer waits 5 ms after it is written).
    const double scale = double(b.back().first - b.front().first) / (double(cycles - 1) * 66 * rate / 1000);
    EXPECT_GT(scale, 0.85);
    EXPECT_LT(scale, 1.002);
    std::vector<double> differ;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        double lit = double(b[i].second - b[i].first), dark = double(b[i + 1].first - b[i].second);
        double called = double(at[2 * i + 1] - at[2 * i]) - double(at[2 * i + 2] - at[2 * i + 1]);
        double played = lit - dark - called * rate / 1e9;
        // A callback that a loaded machine runs very late may cost one cycle
        // up to half a phase; the typical cycle is checked below.
        EXPECT_NEAR(played, 0, rate * 16.5e-3) << "cycle " << i;
        differ.push_back(std::abs(played));
    }
    std::sort(differ.begin(), differ.end());
    // Held for the next 5 ms buffer, they would differ by 4 to 6 ms.
    EXPECT_LE(differ[differ.size() / 2], rate * 2.5e-3) << "lit against dark phase in the typical cycle, in samples";
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(i);
        // Exactly the wave's samples from its rising edge: no conversion of
        // rate, channels or format stood between the callback and the file.
        samples burst(s.begin() + std::ptrdiff_t(b[i].first), s.begin() + std::ptrdiff_t(b[i].second));
        rt::squarewave w;
        w.start(1000);
        EXPECT_EQ(burst, fill(w, burst.size()));
    }
}

TEST_F(speaker, callsthatoverflowkeepthenewest)
{
    todisk();
    ASSERT_TRUE(rt::speakeropen(-1));
    sleepms(50);
    // Far more calls than the callback can take at once. Were the oldest
    // kept, the first run would end on a tone and the second on silence.
    auto run = [](bool tone) {
        for (int i = 0; i < 1001; ++i) {
            if ((i % 2 == 0) == tone)
                rt::speakersound(1000);
            else
                rt::speakernosound();
        }
    };
    run(false);
    sleepms(100);
    run(true);
    sleepms(100);
    rt::speakernosound();
    sleepms(50);
    rt::speakerclose();

    std::vector<std::pair<std::size_t, std::size_t>> longer;
    for (auto b : bursts(written()))
        if (b.second - b.first >= 48)
            longer.push_back(b);
    ASSERT_EQ(longer.size(), 1u);
    EXPECT_NEAR(double(longer[0].second - longer[0].first), 100 * rate / 1000, 15 * rate / 1000);
}

TEST_F(speaker, withoutadevicestayssilentandsayswhy)
{
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    for (int fd : {-1, devnull}) {
        SCOPED_TRACE(fd);
        setenv("SDL_AUDIODRIVER", "nonexistent", 1);
        EXPECT_FALSE(rt::speakeropen(fd));
        EXPECT_EQ(rt::speakerproblem(), nullptr) << "nothing to say until a tone is asked for";
        rt::speakersound(1000);
        rt::speakernosound();
        rt::speakersilence();
        rt::speakerclose();
        const char* why = rt::speakerproblem();
        ASSERT_NE(why, nullptr);
        std::string line = why;
        EXPECT_EQ(line.rfind("no sound: ", 0), 0u) << line;
        EXPECT_NE(line.find("nonexistent"), std::string::npos) << "SDL's reason is missing: " << line;
        EXPECT_NE(line.find("not on a Linux console"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    close(devnull);
}

}  // namespace
