// The tone's plan on a clock of the test's own: an output that makes its
// samples a fixed delay before they are heard, and the program's calls at
// the times a flash cycle makes them.
#include "runtime/sound/timeline.h"
#include "support/bursts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t million = 1000000;
constexpr std::int64_t origin = 1000 * million;

// An output that makes 5 ms of samples at a time, each heard delay after it
// is made, into one recording that starts at origin.
class output {
public:
    explicit output(std::int64_t delay) : delay(delay) {}

    // Makes what the output would have made by now.
    void until(std::int64_t now)
    {
        while (made + 240 * million / 48 <= now + delay) {
            std::int16_t s[240];
            plan.render(s, 240, made);
            heard.insert(heard.end(), s, s + 240);
            made += 5 * million;
        }
    }

    // A burst withdrawn after it was made: at the next phase's wait what was
    // not heard yet is made again.
    void withdraw(std::int64_t now) { redo = plan.withdraw(now) || redo; }
    void ahead(std::int64_t begins, std::int64_t deadline, bool lit, std::int64_t now)
    {
        plan.ahead(begins, deadline, lit, now);
        if (!redo)
            return;
        redo = false;
        heard.resize(at(now));
        made = origin + std::int64_t(heard.size()) * million / 48;
        until(now);
    }

    // A time as a sample of the recording.
    static std::size_t at(std::int64_t ns) { return std::size_t((ns - origin) * 48 / million); }

    rt::sound::timeline plan;
    std::vector<std::int16_t> heard;

private:
    std::int64_t delay;
    std::int64_t made = origin;
    bool redo = false;
};

// A key typed as a cycle's dark phase begins, or just before it ends; the
// key step reads it at its end.
enum key { none, typed, justintime };

// The calls of one flash cycle, as the program makes them: the lit phase
// with its tone, then the dark phase, during which a key that is typed is
// seen waiting, then the key step, which reads it. The run ends with a key
// typed too, as Q ends the program.
struct cycle {
    std::int64_t phase;  // ns
    unsigned hz;         // 0: no tone
    enum key key;
};

struct run {
    std::vector<std::int64_t> lit;  // when each lit phase began
};

// Each call comes a little after the phase's deadline, as a woken thread
// does; early, that much before the phase shows, as where a compositor
// presents it at a frame to come.
run play(output& o, const std::vector<cycle>& cycles, std::int64_t early = 0)
{
    run r;
    std::int64_t t = origin + 100 * million;
    const std::int64_t late = 50000 - early;
    auto at = [&](std::int64_t when) {
        o.until(when);
        return when;
    };
    for (const cycle& c : cycles) {
        r.lit.push_back(t);
        if (c.hz != 0)
            o.plan.sound(c.hz, at(t + late));
        o.ahead(t, t + c.phase, true, at(t + late));
        t += c.phase;
        if (c.hz != 0)
            o.plan.nosound(at(t + late));
        o.ahead(t, t + c.phase, false, at(t + late));
        if (c.key == typed)
            o.withdraw(at(t + million));
        t += c.phase;
        if (c.key != none)
            o.withdraw(at(t + late));
    }
    o.withdraw(at(t - cycles.back().phase + million));
    o.withdraw(at(t + late));
    o.until(t + 200 * million);
    r.lit.push_back(t);
    return r;
}

std::vector<cycle> repeat(std::size_t n, const cycle& c)
{
    return std::vector<cycle>(n, c);
}

std::vector<cycle> operator+(std::vector<cycle> a, const std::vector<cycle>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr std::int64_t delay = 15 * million;

// One sample either way: the tone starts at its rising edge and the wave's
// mean over a sample may leave the sample at an edge 0.
void expectburst(const support::burst& b, std::int64_t from, std::int64_t to)
{
    EXPECT_NEAR(double(b.begin), double(output::at(from)), 1.5);
    EXPECT_NEAR(double(b.end), double(output::at(to)), 1.5);
}

TEST(Timeline, ForeseenBurstsSoundExactlyInTheirLitPhases)
{
    struct {
        const char* name;
        std::vector<cycle> cycles;
        std::int64_t delay;
        std::int64_t early = 0;
    } cases[] = {
        {"rate 40", repeat(8, {25 * million, 25, none}), delay},
        {"rate 30", repeat(8, {33 * million, 33, none}), delay},
        {"rate 1", repeat(3, {1000 * million, 1000, none}), delay},
        {"a delay of most of the shortest phase", repeat(8, {25 * million, 25, none}), 24 * million},
        // As a compositor presents each phase a frame or so after the calls.
        {"the calls further ahead of their phase than the delay", repeat(8, {25 * million, 25, none}), delay,
         20 * million},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output o(c.delay);
        const run r = play(o, c.cycles, c.early);
        const auto b = support::bursts(o.heard);
        ASSERT_EQ(b.size(), c.cycles.size());
        // The first burst of all was foreseen by nothing: it starts as late
        // as the output makes it, or as its phase shows, and ends on time.
        EXPECT_NEAR(double(b[0].begin), double(output::at(r.lit[0] + std::max<std::int64_t>(c.delay - c.early, 0))),
                    240);
        EXPECT_NEAR(double(b[0].end), double(output::at(r.lit[0] + c.cycles[0].phase)), 1.5);
        for (std::size_t i = 1; i < b.size(); ++i) {
            SCOPED_TRACE("burst " + std::to_string(i));
            expectburst(b[i], r.lit[i], r.lit[i] + c.cycles[i].phase);
        }
    }
}

TEST(Timeline, TheCallsCorrectWhatWasForeseen)
{
    const std::int64_t p = 25 * million;
    struct {
        const char* name;
        std::vector<cycle> cycles;
        // The bursts heard: the cycle of each, and whether it is whole.
        std::vector<std::pair<std::size_t, bool>> heard;
    } cases[] = {
        {"S switches the tone off",
         repeat(3, {p, 25, none}) + std::vector<cycle>{{p, 25, typed}} + repeat(3, {p, 0, none}),
         {{0, true}, {1, true}, {2, true}, {3, true}}},
        // Typed too late to keep the foreseen burst from being made: what
        // the output holds of it is dropped at the key step.
        {"S switches the tone off just in time",
         repeat(3, {p, 25, none}) + std::vector<cycle>{{p, 25, justintime}} + repeat(3, {p, 0, none}),
         {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}}},
        {"S switches it on", repeat(2, {p, 0, none}) + std::vector<cycle>{{p, 0, typed}} + repeat(3, {p, 25, none}),
         {{3, false}, {4, true}, {5, true}}},
        // Any key: the burst after it is made once it is asked for.
        {"a key that changes nothing of the tone",
         repeat(3, {p, 25, none}) + std::vector<cycle>{{p, 25, typed}} + repeat(3, {p, 25, none}),
         {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}}},
        {"the rate falls",
         repeat(3, {p, 25, none}) + std::vector<cycle>{{p, 25, typed}} + repeat(3, {33 * million, 33, none}),
         {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}}},
        {"the automatic slow-down",
         std::vector<cycle>{{25 * million, 25, none}, {26 * million, 26, none}, {26 * million, 26, none},
                            {27 * million, 27, none}, {27 * million, 27, none}, {28 * million, 28, none}},
         {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output o(delay);
        const run r = play(o, c.cycles);
        const auto b = support::bursts(o.heard);
        ASSERT_EQ(b.size(), c.heard.size());
        for (std::size_t i = 0; i < b.size(); ++i) {
            SCOPED_TRACE("burst " + std::to_string(i));
            const auto [k, whole] = c.heard[i];
            const std::int64_t begin = r.lit[k], end = begin + c.cycles[k].phase;
            if (whole && i != 0) {
                expectburst(b[i], begin, end);
            } else {
                // Made only once the call came: at most the output's delay
                // late, or cut short by as much.
                EXPECT_GE(b[i].begin, output::at(begin) - 1);
                EXPECT_LE(b[i].end, output::at(end + delay + 5 * million));
                EXPECT_LE(b[i].begin, output::at(begin + delay + 5 * million));
            }
        }
    }
}

TEST(Timeline, ANewPitchKeepsTheBurstWhole)
{
    // A key typed just before the key step raises the rate, and the tone
    // with it: the foreseen burst already sounding goes on at the new pitch.
    const std::int64_t p = 33 * million;
    output o(delay);
    const run r = play(o, repeat(3, {p, 33, none}) + std::vector<cycle>{{p, 33, justintime}} +
                              repeat(4, {p, 1000, none}));
    const auto b = support::bursts(o.heard);
    ASSERT_EQ(b.size(), 8u);
    for (std::size_t i = 1; i < b.size(); ++i) {
        SCOPED_TRACE("burst " + std::to_string(i));
        expectburst(b[i], r.lit[i], r.lit[i] + p);
    }
    // The last bursts were foreseen at 1000 Hz, as the one before sounded.
    EXPECT_NEAR(b[6].hz, 1193181.0 / (1193181 / 1000), 2);
}

TEST(Timeline, SilenceStopsEverythingAskedBeforeIt)
{
    output o(delay);
    const std::int64_t t = origin + 100 * million;
    o.until(t);
    o.plan.sound(500, t);
    o.plan.ahead(t, t + 100 * million, true, t);
    o.until(t + 50 * million);
    o.plan.silence(t + 50 * million);
    o.until(t + 300 * million);
    const auto b = support::bursts(o.heard);
    ASSERT_EQ(b.size(), 1u);
    // Silent from the first samples made after it.
    EXPECT_LE(b[0].end, output::at(t + 50 * million + delay + 5 * million));
    EXPECT_GE(o.plan.quietsince(), t + 50 * million);
}

TEST(Timeline, QuietOnlyWhenNothingSoundsNorIsForeseen)
{
    output o(delay);
    const std::int64_t t = origin + 100 * million;
    EXPECT_GE(o.plan.quietsince(), 0) << "never asked for anything";
    o.plan.sound(25, t);
    EXPECT_EQ(o.plan.quietsince(), -1) << "asked for, not yet made";
    o.plan.ahead(t, t + 25 * million, true, t);
    o.until(t + 25 * million);
    o.plan.nosound(t + 25 * million);
    o.plan.ahead(t + 25 * million, t + 50 * million, false, t + 25 * million);
    o.until(t + 30 * million);
    EXPECT_EQ(o.plan.quietsince(), -1) << "the next burst is foreseen";
    o.withdraw(t + 30 * million);
    o.until(t + 100 * million);
    EXPECT_EQ(o.plan.quietsince(), t + 25 * million);
}

}  // namespace
