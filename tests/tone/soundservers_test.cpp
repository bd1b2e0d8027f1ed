// The tone as a desktop plays it: build/flarix under a pseudo-terminal, its
// tone going to a private PulseAudio or PipeWire server whose null sink is
// recorded, each lit phase timed as the terminal read it. The benchmark gives
// the figures; these check that the tone keeps to its lit phases, that no way
// out waits for a hung server, and that a server started again gets the tone
// back.
#include "support/cases.h"
#include "support/files.h"
#include "support/program.h"
#include "support/soundserver.h"
#include "tone/samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using support::soundkind;
using steady = std::chrono::steady_clock;

double ms(steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

using support::litphase;
using support::medianabs;

int beyond(const std::vector<double>& v, double bound)
{
    return int(std::count_if(v.begin(), v.end(), [&](double x) { return std::abs(x) > bound; }));
}

class soundprogram : public terminalprogram {
protected:
    void serve(soundkind kind)
    {
        if (std::string why = support::soundserver::missing(kind); !why.empty())
            GTEST_SKIP() << why;
        server = std::make_unique<support::soundserver>(kind);
    }

    // The program as a client of the server, on PipeWire through its own
    // protocol unless told to find pipewire-pulse alone. ALSA has no device,
    // as on a desktop where the server holds the sound card.
    ptyterm::options client(bool native = true) const
    {
        ptyterm::options o = terminalprogram::options();
        for (auto& v : server->clientvariables())
            o.env.push_back(v);
        o.env.push_back({"ALSA_CONFIG_PATH", tmp / "no-alsa.conf"});
        if (!native)
            o.env.push_back({"PIPEWIRE_RUNTIME_DIR", tmp.path()});
        o.stderrpath = tmp / "err.txt";
#if defined(__SANITIZE_ADDRESS__)
        o.env.push_back({"LSAN_OPTIONS", "suppressions=" LSAN_SOUND ":print_suppressions=0"});
#endif
        return o;
    }

    // Keeps the times of the lit phases that the terminal reads from now on.
    void timephases(ptyterm::session& s)
    {
        s.setbackgroundobserver([this](const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point t) {
            if (!bg || bg->isdefault)
                return;
            if (bg->colour == white)
                lit.push_back({t, t});
            else if (bg->colour == black && !lit.empty() && lit.back().end == lit.back().begin)
                lit.back().end = t;
        });
    }

    // The lit phases that began in [from, to) and have ended.
    std::vector<litphase> phases(steady::time_point from, steady::time_point to) const
    {
        std::vector<litphase> out;
        for (const litphase& p : lit)
            if (p.begin >= from && p.begin < to && p.end > p.begin)
                out.push_back(p);
        return out;
    }

    // Flashing at rate 40 with the tone on.
    static void rate40(ptyterm::session& s)
    {
        ASSERT_NO_FATAL_FAILURE(flashing(s));
        // One key a cycle; ten cycles take well under a second.
        s.send("S" + std::string(10, 'M'));
        drain(s, 1200ms);
    }

    std::unique_ptr<support::soundserver> server;
    std::vector<litphase> lit;
};

struct route {
    std::string name;
    soundkind kind;
    bool native;
    std::string socket;  // that the program plays through
};

void PrintTo(const route& r, std::ostream* os)
{
    *os << r.name;
}

class ToneOnTime : public soundprogram, public ::testing::WithParamInterface<route> {};

TEST_P(ToneOnTime, EachBurstSoundsWithItsLitPhaseAtRate40)
{
    serve(GetParam().kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    support::soundrecorder rec(*server);
    ptyterm::session s(client(GetParam().native));
    timephases(s);
    ASSERT_NO_FATAL_FAILURE(rate40(s));
    EXPECT_EQ(server->socketof(s.pid()), GetParam().socket) << "the socket in " << server->runtimedir();
    const auto from = steady::now();
    drain(s, 2s);
    const auto to = steady::now() - 100ms;
    s.send("Q");
    ASSERT_EQ(s.waitexit(5s), exitstatus::exited(0)) << slurp(tmp / "err.txt");
    drain(s, 0ms);

    const std::vector<litphase> measured = phases(from, to);
    ASSERT_GE(measured.size(), 20u);
    const auto heard = rec.bursts();
    const support::tonefit f = support::fit(measured, heard);
    EXPECT_EQ(f.silent, 0) << "lit phases without a tone, of " << measured.size();
    EXPECT_EQ(f.split, 0) << "lit phases whose tone has a hole, of " << measured.size();
    // Within 3 ms is the aim; twice that is a fault, not jitter.
    EXPECT_LE(medianabs(f.start), 6) << "lit written to the first sample, ms";
    EXPECT_LE(medianabs(f.end), 6) << "dark written to the last sample, ms";
    // Half a phase off is a tone that sounds in the dark.
    EXPECT_LE(beyond(f.start, 12.5), int(f.start.size()) / 10);
    EXPECT_LE(beyond(f.end, 12.5), int(f.end.size()) / 10);
    for (double hz : f.hz)
        EXPECT_NEAR(hz, pchz(25), pchz(25) * 0.01);
    EXPECT_EQ(slurp(tmp / "err.txt").find("sound"), std::string::npos) << slurp(tmp / "err.txt");
}

INSTANTIATE_TEST_SUITE_P(Tone, ToneOnTime,
                         ::testing::Values(route{"PulseAudio", soundkind::pulseaudio, false, "pulse/native"},
                                           route{"PipeWireThroughPipewirePulse", soundkind::pipewire, false,
                                                 "pulse/native"},
                                           route{"PipeWireNatively", soundkind::pipewire, true, "pipewire-0"}),
                         casename<route>);

struct wayout {
    std::string name;
    std::string key;  // empty: the signal
    int signal;
    exitstatus status;
};

void PrintTo(const wayout& w, std::ostream* os)
{
    *os << w.name;
}

class HungServer : public soundprogram,
                   public ::testing::WithParamInterface<std::tuple<soundkind, wayout>> {};

TEST_P(HungServer, NoWayOutWaitsForIt)
{
    const auto& [kind, way] = GetParam();
    serve(kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    ptyterm::options o = client();
#if defined(__SANITIZE_ADDRESS__)
    // What a stream that the server holds up needs is left behind, by design.
    o.env.push_back({"LSAN_OPTIONS", "detect_leaks=0"});
#endif
    ptyterm::session s(o);
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    s.send("S");
    drain(s, 500ms);
    server->stop();
    drain(s, 300ms);
    const auto asked = steady::now();
    if (way.key.empty())
        s.signal(way.signal);
    else
        s.send(way.key);
    // Q ends at the end of the cycle, 50 ms at rate 30 after the 50 ms the
    // program may give the server; far more is a wait for the server.
    const auto status = s.waitexit(1s);
    EXPECT_EQ(status, way.status) << "after " << ms(steady::now() - asked) << " ms";
    if (status)
        restored(s);
}

const wayout ways[] = {
    {"Q", "Q", 0, exitstatus::exited(0)},
    {"CtrlC", "\x03", 0, exitstatus::exited(130)},
    {"SIGTERM", "", SIGTERM, exitstatus::killed(SIGTERM)},
};

INSTANTIATE_TEST_SUITE_P(Tone, HungServer,
                         ::testing::Combine(::testing::Values(soundkind::pulseaudio, soundkind::pipewire),
                                            ::testing::ValuesIn(ways)),
                         [](const auto& info) {
                             return std::string(support::name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

class RestartedServer : public soundprogram, public ::testing::WithParamInterface<soundkind> {};

TEST_P(RestartedServer, GetsTheToneBackAndSaysOnceItWasLost)
{
    serve(GetParam());
    if (IsSkipped() || HasFatalFailure())
        return;
    ptyterm::session s(client());
    timephases(s);
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    s.send("S");
    drain(s, 500ms);
    server->kill();
    drain(s, 300ms);
    server->restart();
    support::soundrecorder rec(*server);
    const auto back = steady::now();
    // A few cycles with the tone heard again, within a few seconds.
    ASSERT_TRUE(s.waitfor([&](const ptyterm::session&) { return rec.bursts().size() >= 5; }, 5s))
        << "bursts heard since the restart: " << rec.bursts().size() << "; the program: "
        << (s.exitstatus() ? ::testing::PrintToString(*s.exitstatus()) : "running") << ", " << slurp(tmp / "err.txt");
    const auto heard = rec.bursts();
    for (const auto& b : heard)
        if (b.hz != 0) {
            EXPECT_NEAR(b.hz, pchz(33), pchz(33) * 0.01);
        }
    // The first burst may have begun before the recording did, cut short:
    // the phases are fitted from the second on.
    EXPECT_EQ(support::fit(phases(heard[1].begin - 40ms, heard.back().begin - 40ms), heard).silent, 0)
        << "since the tone came back, " << ms(heard.front().begin - back) << " ms after the restart";
    EXPECT_EQ(slurp(tmp / "err.txt"), "") << "nothing is said before the end";

    s.send("Q");
    ASSERT_EQ(s.waitexit(5s), exitstatus::exited(0));
    const std::string err = slurp(tmp / "err.txt");
    EXPECT_EQ(err.rfind("flarix: ", 0), 0u) << err;
    EXPECT_NE(err.find("sound"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(Tone, RestartedServer, ::testing::Values(soundkind::pulseaudio, soundkind::pipewire),
                         [](const auto& info) { return std::string(support::name(info.param)); });

// The terminal edition needs no windowing library for its tone.
TEST(TerminalEdition, LinksNoSDL)
{
    support::child ldd({{"ldd", FLARIX_BINARY}, {}, "", -1, "|", "-"});
    ASSERT_EQ(ldd.wait(10s), exitstatus::exited(0));
    const std::string libraries = ldd.output();
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libSDL2"), std::string::npos) << libraries;
}

}  // namespace
