// The speaker through each sound system it plays on, into a private sound
// server whose output is recorded on the monotonic clock: bursts in their lit
// phases, a hung server that never holds up the end, a server that comes
// back, and nothing at all to play on.
#include "runtime/common/clock.h"
#include "runtime/common/speaker.h"
#include "runtime/common/tone.h"
#include "support/quietsound.h"
#include "support/soundserver.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using support::soundkind;

constexpr std::int64_t million = 1000000;

// A way to the server: its kind, and what the speaker is to play on (for
// ALSA, its plugin for PulseAudio).
struct route {
    const char* name;
    soundkind kind;
    const char* device;
};

const route routes[] = {
    {"PulseAudio", soundkind::pulseaudio, "PulseAudio"},
    {"PipeWire", soundkind::pipewire, "PipeWire"},
    {"PipeWirePulse", soundkind::pipewire, "PulseAudio"},
    {"ALSA", soundkind::pulseaudio, "ALSA"},
};

double ms(std::int64_t ns)
{
    return double(ns) / 1e6;
}

std::int64_t ns(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class Speaker : public ::testing::TestWithParam<route> {
protected:
    void SetUp() override
    {
        if (std::string why = support::soundserver::missing(GetParam().kind); !why.empty())
            GTEST_SKIP() << why;
        server.emplace(GetParam().kind);
        for (const auto& [name, value] : server->clientvariables())
            setvariable(name, value);
        const std::string device = GetParam().device;
        if (GetParam().kind == soundkind::pipewire && device != "PipeWire")
            setvariable("PIPEWIRE_REMOTE", "flarix-none");
        if (device == "ALSA") {
            const std::string pulse = server->runtimedir() + "/pulse/native";
            const std::string conf = tmp / "alsa.conf";
            std::ofstream(conf) << "pcm.!default { type pulse server \"unix:" << pulse << "\" }\n";
            setvariable("ALSA_CONFIG_PATH", conf);
            setvariable("PULSE_SERVER", "unix:/nonexistent/flarix");
        }
    }

    void TearDown() override
    {
        if (server)
            server->resume();
        rt::speakerclose();
        for (const auto& [name, value] : saved)
            setvariable(name, value);
    }

    void setvariable(const std::string& name, const std::optional<std::string>& value)
    {
        if (std::none_of(saved.begin(), saved.end(), [&](const auto& v) { return v.first == name; })) {
            const char* was = std::getenv(name.c_str());
            saved.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    // Opens the speaker and waits until it plays on the route's system. A
    // tone too low to sound is asked for, which is what has ALSA looked for.
    void open()
    {
        rt::speakeropen(-1);
        rt::speakersound(18);
        const std::int64_t until = rt::monotonicns() + 5000 * million;
        while (!rt::speakerdevice() && rt::monotonicns() < until)
            rt::sleepuntil(rt::monotonicns() + million);
        ASSERT_NE(rt::speakerdevice(), nullptr) << server->log();
        ASSERT_STREQ(rt::speakerdevice(), GetParam().device);
    }

    // Flash cycles of phase ms, with the tone in each lit phase, as the
    // program makes the calls; returns when each lit phase began.
    static std::vector<std::int64_t> flash(int cycles, unsigned phase, unsigned hz)
    {
        std::vector<std::int64_t> lit;
        rt::phaseclock plan;
        for (int i = 0; i < cycles; ++i) {
            lit.push_back(rt::monotonicns());
            rt::speakersound(hz);
            std::int64_t deadline = plan.next(phase, rt::monotonicns());
            rt::speakerahead(deadline - phase * million, deadline, true);
            rt::sleepuntil(deadline);
            rt::speakernosound();
            deadline = plan.next(phase, rt::monotonicns());
            rt::speakerahead(deadline - phase * million, deadline, false);
            // The key that ends it, typed as the last dark phase begins.
            if (i == cycles - 1)
                rt::speakerkey();
            rt::sleepuntil(deadline);
        }
        return lit;
    }

    support::tempdir tmp{"flarix-speaker"};
    std::optional<support::soundserver> server;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_P(Speaker, BurstsSoundInTheirLitPhases)
{
    support::soundrecorder rec(*server);
    ASSERT_NO_FATAL_FAILURE(open());
    const unsigned phase = 25;
    const std::vector<std::int64_t> lit = flash(40, phase, 1000);
    std::this_thread::sleep_for(100ms);
    const auto heard = rec.bursts();
    ASSERT_EQ(heard.size(), lit.size()) << server->log();

    // The first burst was foreseen by nothing: it comes as late as the
    // stream's delay. The figures are the benchmark's; these bounds only
    // tell a burst in its lit phase from one in the dark phase, and bursts
    // placed on the server's delay from bursts that are not (8 ms and more
    // late), with room for a loaded machine.
    std::vector<double> begins, ends;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        SCOPED_TRACE("burst " + std::to_string(i));
        const double begin = ms(ns(heard[i].begin) - lit[i]);
        const double end = ms(ns(heard[i].end) - lit[i] - phase * million);
        EXPECT_LT(std::abs(begin), 10);
        EXPECT_LT(std::abs(end), 10);
        EXPECT_NEAR(heard[i].hz, 1193181.0 / (1193181 / 1000), 5);
        begins.push_back(std::abs(begin));
        ends.push_back(std::abs(end));
    }
    std::sort(begins.begin(), begins.end());
    std::sort(ends.begin(), ends.end());
    EXPECT_LT(begins[begins.size() / 2], 6) << "typical start, ms from the lit phase's; largest " << begins.back();
    EXPECT_LT(ends[ends.size() / 2], 6) << "typical end, ms from the lit phase's; largest " << ends.back();

    // The wave's samples from its rising edge, each scaled alike by the
    // server's mixing (PipeWire's of one channel into two, and back).
    const std::vector<std::int16_t> s = rec.samples();
    const auto& b = heard[heard.size() / 2];
    std::vector<std::int16_t> burst(s.begin() + std::ptrdiff_t(b.firstsample), s.begin() + std::ptrdiff_t(b.lastsample));
    rt::squarewave w;
    w.start(1000);
    std::vector<std::int16_t> want(burst.size());
    w.fill(want.data(), want.size());
    ASSERT_FALSE(burst.empty());
    const double scale = double(burst[0]) / want[0];
    EXPECT_GT(scale, 0.99);
    EXPECT_LT(scale, 1.42);
    for (std::size_t i = 0; i < burst.size(); ++i)
        ASSERT_NEAR(burst[i], want[i] * scale, 2) << "sample " << i;
    EXPECT_EQ(rt::speakerproblem(), nullptr);
}

TEST_P(Speaker, AHungServerNeverHoldsUpTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rt::speakersound(1000);
    std::this_thread::sleep_for(200ms);
    server->stop();
    std::this_thread::sleep_for(100ms);
    // Bounded at 50 and 40 ms; the benchmark gives the figures.
    std::int64_t t = rt::monotonicns();
    rt::speakerquiet();
    EXPECT_LT(ms(rt::monotonicns() - t), 500);
    t = rt::monotonicns();
    rt::speakerclose();
    EXPECT_LT(ms(rt::monotonicns() - t), 500);
}

TEST_P(Speaker, TheToneComesBackWithTheServer)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rt::speakersound(1000);
    std::this_thread::sleep_for(200ms);
    server->restart();
    support::soundrecorder rec(*server);
    // Looked for again every second or so.
    const std::int64_t until = rt::monotonicns() + 5000 * million;
    while (rec.bursts().empty() && rt::monotonicns() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(rec.bursts().empty()) << "no tone after the restart";
    EXPECT_STREQ(rt::speakerdevice(), GetParam().device);
    rt::speakernosound();
    rt::speakerclose();
    const char* why = rt::speakerproblem();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why), std::string("lost the sound for a while: ") + GetParam().device + " went away");
}

INSTANTIATE_TEST_SUITE_P(Routes, Speaker, ::testing::ValuesIn(routes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpeakerWithoutSound, StaysSilentAndSaysWhy)
{
    support::tempdir tmp{"flarix-speaker"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, value] : support::nosoundserver("/nonexistent/alsa.conf")) {
        const char* was = std::getenv(name.c_str());
        saved.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        setenv(name.c_str(), value->c_str(), 1);
    }
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    for (int fd : {-1, devnull}) {
        SCOPED_TRACE(fd);
        const std::int64_t t = rt::monotonicns();
        rt::speakeropen(fd);
        EXPECT_LT(ms(rt::monotonicns() - t), 20) << "opening waits for nothing";
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(rt::speakerdevice(), nullptr);
        EXPECT_EQ(rt::speakerproblem(), nullptr) << "nothing to say until a tone is asked for";
        rt::speakersound(1000);
        // ALSA, looked for once a tone is asked for.
        const std::int64_t until = rt::monotonicns() + 2000 * million;
        while (!rt::speakerproblem() && rt::monotonicns() < until)
            rt::sleepuntil(rt::monotonicns() + million);
        rt::speakernosound();
        rt::speakersilence();
        rt::speakerclose();
        const char* why = rt::speakerproblem();
        ASSERT_NE(why, nullptr);
        std::string line = why;
        EXPECT_EQ(line.rfind("no sound: ", 0), 0u) << line;
        EXPECT_NE(line.find("PulseAudio: "), std::string::npos) << line;
        EXPECT_NE(line.find("ALSA: "), std::string::npos) << line;
        EXPECT_NE(line.find("not on a Linux console"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    close(devnull);
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

}  // namespace
