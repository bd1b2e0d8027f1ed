// The speaker through SDL's file output, on the clock, and through a driver
// that cannot open.
#include "runtime/common/clock.h"
#include "runtime/common/speaker.h"
#include "runtime/common/tone.h"
#include "support/tempdir.h"
#include "tone/samples.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class Speaker : public ::testing::Test {
protected:
    void TearDown() override
    {
        rt::speakerclose();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    void todisk()
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    }

    samples written() const { return readsamples(path); }

    support::tempdir tmp{"flarix-tone"};
    const std::string path = tmp / "tone.raw";
};

void sleepms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr std::int64_t million = 1000000;

TEST_F(Speaker, BurstsAndSilencesLastExactlyAsBetweenTheCalls)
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
    const double scale = double(b.back().begin - b.front().begin) / (double(cycles - 1) * 66 * rate / 1000);
    EXPECT_GT(scale, 0.85);
    EXPECT_LT(scale, 1.002);
    std::vector<double> differ;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        double lit = double(b[i].end - b[i].begin), dark = double(b[i + 1].begin - b[i].end);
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
        samples burst(s.begin() + std::ptrdiff_t(b[i].begin), s.begin() + std::ptrdiff_t(b[i].end));
        rt::squarewave w;
        w.start(1000);
        EXPECT_EQ(burst, fill(w, burst.size()));
    }
}

TEST_F(Speaker, CallsThatOverflowKeepTheNewest)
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

    std::vector<burst> longer;
    for (auto b : bursts(written()))
        if (b.end - b.begin >= 48)
            longer.push_back(b);
    ASSERT_EQ(longer.size(), 1u);
    EXPECT_NEAR(double(longer[0].end - longer[0].begin), 100 * rate / 1000, 15 * rate / 1000);
}

TEST_F(Speaker, WithoutADeviceStaysSilentAndSaysWhy)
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
