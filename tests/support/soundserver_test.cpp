// The private sound servers themselves: up fast, a tone played into them
// recorded whole and on time, stopped, restarted, and gone with every
// process once their handle goes.
#include "support/soundserver.h"

#include "support/proc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using support::soundkind;
using steady = std::chrono::steady_clock;

double ms(steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class SoundServer : public ::testing::TestWithParam<soundkind> {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so a machine without these
    // programs reports a skip, with the missing program as its reason.
    void SetUp() override
    {
        if (std::string why = support::soundserver::missing(GetParam()); !why.empty())
            GTEST_SKIP() << why;
        if (::access("/usr/bin/pacat", X_OK) != 0)
            GTEST_SKIP() << "no pacat";
    }

    // 200 ms of 500 Hz as s16le mono at 48 kHz, played with pacat.
    static support::child play(support::soundserver& server, const std::string& file)
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 9600; ++i) {
            // The sign flips every 48 samples, which is 1 ms at 48 kHz. A full period is 96
            // samples, so 48000 / 96 = 500 Hz, and 9600 samples last 200 ms.
            const std::int16_t v = (i / 48) % 2 ? -8000 : 8000;
            out.write(reinterpret_cast<const char*>(&v), 2);
        }
        // Closed before pacat starts, or the tail still in the stream's buffer could be missing
        // from what it plays.
        out.close();
        return support::child({{"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=1", file},
                               server.clientenvironment(), "", -1, "", "-"});
    }
};

TEST_P(SoundServer, RecordsWhatIsPlayedAndComesBackAfterAKill)
{
    const auto before = steady::now();
    std::vector<pid_t> pids;
    {
        support::soundserver server(GetParam());
        EXPECT_LT(ms(steady::now() - before), 2000);
        // Kept outside the block, to be looked up again once the server's destructor has run.
        pids = server.pids();
        {
            support::soundrecorder rec(server);
            // Taken before the player starts, so the tone's delay includes starting pacat as well
            // as the server's own latency.
            const auto sent = steady::now();
            support::child player = play(server, server.runtimedir() + "/../tone.raw");
            ASSERT_TRUE(player.wait(5s));
            // The player's exit does not mean that parec has delivered the last samples yet.
            std::this_thread::sleep_for(200ms);
            const auto b = rec.bursts();
            // Exactly one burst: a hole in the tone would split it into two.
            ASSERT_EQ(b.size(), 1u) << server.log();
            EXPECT_NEAR(b[0].hz, 500, 5);
            EXPECT_NEAR(ms(b[0].end - b[0].begin), 200, 5);
            EXPECT_GT(ms(b[0].begin - sent), 0);
            EXPECT_LT(ms(b[0].begin - sent), 500);
        }

        const pid_t first = server.pulsepid();
        // The server is still stopped when restart() is called, so this covers replacing a hung
        // one. SIGKILL ends a stopped process without a SIGCONT first.
        server.stop();
        EXPECT_EQ(procstate(first), 'T');
        server.restart();
        EXPECT_NE(server.pulsepid(), first);
        EXPECT_TRUE(server.pactl({"info"}));
        support::soundrecorder again(server);
        support::child player = play(server, server.runtimedir() + "/../tone.raw");
        ASSERT_TRUE(player.wait(5s));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(again.bursts().size(), 1u);
        // The list now has the first start's processes and the second's pulse-speaking one.
        pids.push_back(server.pulsepid());
    }
    for (pid_t pid : pids)
        EXPECT_EQ(procstate(pid), '?') << pid;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SoundServer, ::testing::Values(soundkind::pulseaudio, soundkind::pipewire),
                         [](const auto& info) { return std::string(support::name(info.param)); });

}  // namespace
