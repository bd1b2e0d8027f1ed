// build/flarix-window's tone against what the compositor presented: on a
// headless sway at 60 Hz, natively, the tone going to a private PipeWire
// whose null sink is recorded while every frame of the output is, each burst
// held against the lit phase it sounds with. Under X the program has no
// frame clock to place the bursts on. The benchmark (bench/run --displays)
// gives the figures for both.
#include "support/files.h"
#include "support/sway.h"
#include "support/tempdir.h"
#include "support/windowtone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// At rate 40 with S, every burst starts and ends with its lit phase as
// presented, and none sounds in the dark. The bursts are placed on the
// presentation times the program foresees a phase ahead; 8 ms leaves room
// for a loaded machine's frames, a third of a phase for a tone out of place.
// The first burst after S, which nothing foresaw, comes before the
// recording.
TEST(WindowTone, EveryBurstSoundsWithItsPresentedLitPhaseAtRate40)
{
    if (const std::string tool = support::sway::missing(false); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    if (const std::string why = support::soundserver::missing(support::soundkind::pipewire); !why.empty())
        GTEST_SKIP() << why;
    support::tempdir tmp("flarix-wintone");
    // SDL's Wayland driver leaves what it holds to the process's end, some of
    // it from libraries it loaded and closed, which no suppression can name.
    const support::windowtone run =
        support::recordwindowtone(FLARIX_BINARY, false, 6, tmp.path(), {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run.quit, support::exitstatus::exited(0)) << slurp(tmp / "stderr.txt");

    ASSERT_GE(run.lit.size(), 100u) << "lit phases presented in 6 s";
    const support::tonefit f = support::fit(run.lit, run.bursts);
    EXPECT_EQ(f.silent, 0) << "lit phases without a tone";
    EXPECT_EQ(f.split, 0) << "lit phases whose tone has a hole";
    // Within 3 ms is the aim: a median beyond it is a fault, not jitter.
    EXPECT_LE(support::medianabs(f.start), 3) << "lit presented to the first sample, ms";
    EXPECT_LE(support::medianabs(f.end), 3) << "dark presented to the last sample, ms";
    for (std::size_t i = 0; i < f.start.size(); ++i) {
        EXPECT_LE(std::abs(f.start[i]), 8) << "lit presented to the first sample, ms, lit phase " << i;
        EXPECT_LE(std::abs(f.end[i]), 8) << "dark presented to the last sample, ms, lit phase " << i;
    }
    EXPECT_EQ(f.stray, 0) << "bursts in the dark";
}

}  // namespace
