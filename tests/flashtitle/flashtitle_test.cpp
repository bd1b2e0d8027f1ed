// The title shown while flashing, on a clock of the test's own: what it says,
// how the flash rate is measured, and when it changes.
#include "runtime/common/flashtitle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using rt::flashsettings;
using rt::flashtitle;

constexpr std::int64_t ms = 1'000'000;

flashsettings settings(int rate, unsigned phasems)
{
    flashsettings s;
    s.rate = rate;
    s.phasems = phasems;
    return s;
}

// Cycles of two phases from t on, each one's title as the program asks for
// it when its lit phase begins; the last non-empty one.
std::string cycles(flashtitle& t, std::int64_t& now, const flashsettings& s, int n)
{
    std::string last;
    for (int i = 0; i < n; ++i) {
        t.litbegan(now);
        if (std::string title = t.next(s, now); !title.empty())
            last = title;
        now += 2 * std::int64_t(s.phasems) * ms;
    }
    return last;
}

TEST(FlashTitle, SaysTheSettings)
{
    flashsettings s = settings(30, 33);
    EXPECT_EQ(rt::titletext(15.15, s), "flarix: 15.2 flashes/s (rate 30, 33 ms phases), white, tone off");
    s.colour = 9;
    s.tone = true;
    s.cycling = true;
    s.slowing = true;
    EXPECT_EQ(rt::titletext(12.0, s),
              "flarix: 12.0 flashes/s (rate 30, 33 ms phases), light blue, tone on, cycling, slowing down");
    // Where the display shows the phases in whole frames, those instead.
    s = settings(40, 25);
    EXPECT_EQ(rt::titletext(20.0, s, rt::shownframes{2, 1, 59.97}),
              "flarix: 20.0 flashes/s (rate 40: 2+1 frames at 60 Hz), white, tone off");
    EXPECT_EQ(rt::titletext(20.4, s, rt::shownframes{2, 1, 61.33}),
              "flarix: 20.4 flashes/s (rate 40: 2+1 frames at 61.3 Hz), white, tone off");
    EXPECT_STREQ(rt::colourname(6), "brown");
    EXPECT_STREQ(rt::colourname(7), "light grey");
    EXPECT_STREQ(rt::colourname(8), "dark grey");
}

TEST(FlashTitle, MeasuresTheLitPhasesNotTheRate)
{
    flashtitle t;
    std::int64_t now = 0;
    // The first lit phase: nothing measured yet, so the phase length.
    t.litbegan(now);
    EXPECT_EQ(t.next(settings(30, 33), now), "flarix: 15.2 flashes/s (rate 30, 33 ms phases), white, tone off");
    // Phases that run 10 ms late each, as on a loaded machine: 12.8 a second.
    for (int i = 0; i < 20; ++i) {
        now += 78 * ms;
        t.litbegan(now);
    }
    EXPECT_NEAR(t.flashespersecond(33), 1000.0 / 78, 0.01);
    EXPECT_EQ(t.next(settings(30, 33), now), "flarix: 12.8 flashes/s (rate 30, 33 ms phases), white, tone off");
    // Rate 1: cycles of two seconds, still measured from the last two.
    flashtitle slow;
    now = 0;
    EXPECT_NE(cycles(slow, now, settings(1, 1000), 3).find("0.5 flashes/s (rate 1, 1000 ms"), std::string::npos);
}

TEST(FlashTitle, AKeyShowsAtOnceAndTheMeasurementAtMostTwiceASecond)
{
    flashtitle t;
    std::int64_t now = 0;
    cycles(t, now, settings(30, 33), 30);
    // Nothing changes: nothing to show.
    t.litbegan(now);
    EXPECT_EQ(t.next(settings(30, 33), now), "");
    // N: at once, with the new phases, not the old rate's measurement.
    now += 66 * ms;
    t.litbegan(now);
    EXPECT_EQ(t.next(settings(29, 34), now), "flarix: 14.7 flashes/s (rate 29, 34 ms phases), white, tone off");
    // Tone and cycling are key commands too.
    flashsettings s = settings(29, 34);
    s.tone = true;
    now += 68 * ms;
    t.litbegan(now);
    EXPECT_NE(t.next(s, now), "");
    s.cycling = true;
    s.colour = 1;
    now += 68 * ms;
    t.litbegan(now);
    EXPECT_NE(t.next(s, now), "");
    // Cycling changes the colour every cycle: at most every half second.
    int shown = 0;
    const std::int64_t from = now;
    for (int i = 0; i < 60; ++i) {
        now += 68 * ms;
        s.colour = s.colour % 15 + 1;
        t.litbegan(now);
        if (!t.next(s, now).empty())
            ++shown;
    }
    const double seconds = double(now - from) / 1e9;
    EXPECT_LE(shown, int(seconds * 2) + 1);
    EXPECT_GE(shown, int(seconds * 2) - 1);
}

TEST(FlashTitle, TheAutomaticModeShowsTheRateAsItFalls)
{
    flashtitle t;
    std::int64_t now = 0;
    flashsettings s = settings(40, 25);
    s.slowing = true;
    float wt = 25;
    double first = 0, last = 0;
    int shown = 0;
    const std::int64_t from = now;
    for (int i = 0; i < 400; ++i) {
        wt += 0.5f;
        s.phasems = unsigned(wt);
        t.litbegan(now);
        if (std::string title = t.next(s, now); !title.empty()) {
            ++shown;
            const double fps = std::stod(title.substr(8));
            if (first == 0)
                first = fps;
            EXPECT_LE(fps, last == 0 ? fps : last) << title;
            last = fps;
        }
        now += 2 * std::int64_t(s.phasems) * ms;
    }
    EXPECT_GT(first, 19);
    EXPECT_LT(last, 5);
    EXPECT_LE(shown, int(double(now - from) / 1e9 * 2) + 1);
}

TEST(FlashTitle, ARateBetweenTwoTenthsDoesNotFlipOnJitter)
{
    // Rate 30 is 15.15 flashes a second, on the boundary of two tenths:
    // cycles of 66 ms, some 14 us longer, keep one figure, until the rate
    // really moves.
    flashtitle t;
    std::int64_t now = 0;
    const flashsettings s = settings(30, 33);
    std::vector<std::string> shown;
    for (int i = 0; i < 300; ++i) {
        t.litbegan(now);
        if (std::string title = t.next(s, now); !title.empty())
            shown.push_back(title);
        now += 66 * ms + ((i / 10) % 2 == 0 ? 0 : 14'000);
    }
    ASSERT_FALSE(shown.empty());
    for (const std::string& title : shown)
        EXPECT_EQ(title, shown.front());
    // Cycles of 68 ms, 14.7 a second: shown within a second or so.
    std::string last;
    for (int i = 0; i < 40; ++i) {
        t.litbegan(now);
        if (std::string title = t.next(s, now); !title.empty())
            last = title;
        now += 68 * ms;
    }
    EXPECT_EQ(last, "flarix: 14.7 flashes/s (rate 30, 33 ms phases), white, tone off");
}

}  // namespace
