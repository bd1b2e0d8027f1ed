// The square wave measured from its samples, and the speaker through SDL's
// file output and through a driver that cannot open.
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

TEST_F(speaker, playsthetoneintosdlsfileoutput)
{
    todisk();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    ASSERT_TRUE(rt::speakeropen(-1));
    sleepms(100);
    rt::speakersound(1000);
    sleepms(200);
    rt::speakernosound();
    sleepms(100);
    rt::speakerclose();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_EVENTS), 0u) << "closing the speaker quit more than audio";
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    EXPECT_EQ(rt::speakerproblem(), nullptr);

    samples s = written();
    auto ms = [](std::size_t frames) { return double(frames) * 1000 / rate; };
    EXPECT_NEAR(ms(s.size()), 400, 150);
    auto nonzero = [](std::int16_t v) { return v != 0; };
    auto first = std::find_if(s.begin(), s.end(), nonzero);
    ASSERT_NE(first, s.end()) << "no tone in " << s.size() << " samples";
    auto last = std::find_if(s.rbegin(), s.rend(), nonzero).base();
    std::size_t start = std::size_t(first - s.begin()), end = std::size_t(last - s.begin());

    EXPECT_EQ(start % 480, 0u) << "the tone starts with an audio buffer";
    EXPECT_GE(ms(start), 40);
    EXPECT_NEAR(ms(end - start), 200, 60);
    EXPECT_GE(ms(s.size() - end), 40);

    // Exactly the wave's samples: no conversion of rate, channels or format
    // stood between the callback and the file.
    samples burst(first, last);
    rt::squarewave w;
    w.start(1000);
    EXPECT_EQ(burst, fill(w, burst.size()));
    EXPECT_NEAR(measuredhz(burst), pchz(1000), 1.0);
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
        EXPECT_EQ(line.rfind("flarix: no sound: ", 0), 0u) << line;
        EXPECT_NE(line.find("nonexistent"), std::string::npos) << "SDL's reason is missing: " << line;
        EXPECT_NE(line.find("not on a Linux console"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    close(devnull);
}

}  // namespace
