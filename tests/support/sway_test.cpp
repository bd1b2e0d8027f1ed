// The headless compositor as the window edition's tests meet it: the
// outputs it was asked for, reachable by a client, and gone with it; and the
// recorder of what its outputs present.
#include "support/presented.h"
#include "support/sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// "name":"HEADLESS-2", ... "refresh":144000 as swaymsg prints them, one
// field a line.
std::string field(const std::string& json, const std::string& output, const std::string& name)
{
    // The quotes belong to the search, so that HEADLESS-1 does not match HEADLESS-10.
    const std::size_t at = json.find("\"" + output + "\"");
    if (at == std::string::npos)
        return "";
    const std::size_t f = json.find("\"" + name + "\": ", at);
    if (f == std::string::npos)
        return "";
    // Skips the name with its quotes, colon and space, then reads up to a comma or the line's end:
    // "refresh": 144000, gives 144000.
    const std::size_t begin = f + name.size() + 4;
    return json.substr(begin, json.find_first_of(",\n", begin) - begin);
}

}  // namespace

TEST(Sway, OutputsAsAskedAndPicturesOfEach)
{
    if (const std::string tool = support::sway::missing(false); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    const auto before = std::chrono::steady_clock::now();
    // Side by side at x = 0, 640 and 960, each starting where the one before ends, so that none
    // mirrors another.
    support::sway sway({{640, 480, 60, 0, 0}, {320, 240, 144, 640, 0}, {640, 480, 50, 960, 0}}, false);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "ready in about 0.1 s";

    const std::string outputs = sway.msg({"-t", "get_outputs"});
    // sway gives refresh rates in millihertz, so 60 Hz reads 60000.
    const struct {
        std::string refresh;
        int width;
    } want[] = {{"60000", 640}, {"144000", 320}, {"50000", 640}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = sway.outputname(i);
        EXPECT_EQ(field(outputs, name, "refresh"), want[i].refresh) << name;
        const std::string picture = sway.screenshot(name);
        // A binary PPM opens with P6 on its own line, followed by the width and a space, which the
        // next check looks for.
        EXPECT_EQ(picture.compare(0, 3, "P6\n"), 0) << name;
        EXPECT_NE(picture.find(std::to_string(want[i].width) + " "), std::string::npos) << name;
    }
    EXPECT_TRUE(sway.xdisplay().empty());
}

TEST(Sway, XClientsThroughItsXwaylandAndNothingLeftBehind)
{
    if (const std::string tool = support::sway::missing(true); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    std::string folder, socket;
    {
        support::sway sway({{640, 480, 60, 0, 0}, {640, 480, 50, 640, 0}}, true);
        // Fatal when empty, because substr(1) below needs the colon of ":N" to drop. ":1" gives
        // /tmp/.X11-unix/X1.
        ASSERT_FALSE(sway.xdisplay().empty());
        socket = "/tmp/.X11-unix/X" + sway.xdisplay().substr(1);
        // An X client that asks the server of the outputs it has.
        support::child probe =
            sway.start({{"sh", "-c", "exec xdpyinfo | grep dimensions"}, {}, "", -1, "|", ""});
        // The shell returns grep's status, so 0 means that xdpyinfo printed a line of dimensions.
        // The wait includes Xwayland's own start, which this first client sets off.
        ASSERT_EQ(probe.wait(20s), support::exitstatus::exited(0));
        // X sees both outputs as one screen: 640 + 640 wide and 480 high.
        EXPECT_NE(probe.output().find("1280x480"), std::string::npos) << probe.output();
        // The path is copied while the compositor lives and checked once it is gone; 16 is the
        // length of "XDG_RUNTIME_DIR=".
        for (const std::string& variable : sway.env())
            if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0)
                folder = variable.substr(16);
    }
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << folder << " is still there";
    EXPECT_NE(::access(socket.c_str(), F_OK), 0) << "Xwayland left " << socket;
}

TEST(Sway, EveryRefreshOfEachOutputRecordedAtItsRate)
{
    if (const std::string tool = support::sway::missing(false); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    support::sway sway({{640, 480, 60, 0, 0}, {640, 480, 144, 640, 0}, {320, 240, 50, 1280, 0}}, false);
    support::recorder recorder(sway.socketpath());
    // One second gives about 60, 144 and 50 refreshes, well above the 10 required below.
    std::this_thread::sleep_for(1s);
    const std::vector<support::presentedoutput> outputs = recorder.stop();
    // Fatal, since the loop indexes outputs up to 2.
    ASSERT_EQ(outputs.size(), 3u);
    const double hertz[] = {60, 144, 50};
    for (std::size_t i = 0; i < 3; ++i) {
        const support::presentedoutput& o = outputs[i];
        EXPECT_EQ(o.name, sway.outputname(i));
        EXPECT_EQ(o.width, i == 2 ? 320 : 640) << o.name;
        ASSERT_GT(o.every.size(), 10u) << o.name;
        // Off nominal, as the headless frame clock is, but near it.
        std::vector<double> gaps;
        for (std::size_t k = 1; k < o.every.size(); ++k)
            gaps.push_back(std::chrono::duration<double, std::milli>(o.every[k].when - o.every[k - 1].when).count());
        std::sort(gaps.begin(), gaps.end());
        // The median, so that a few late frames do not count. The tolerance is 30 % of the period:
        // 16.7 ms give or take 5 at 60 Hz, 6.9 give or take 2.1 at 144 Hz, and 20 give or take 6
        // at 50 Hz.
        EXPECT_NEAR(gaps[gaps.size() / 2], 1000 / hertz[i], 0.3 * 1000 / hertz[i]) << o.name;
        // The bare desktop: one colour, and nothing committed after the
        // first copy.
        EXPECT_TRUE(std::all_of(o.every.begin(), o.every.end(),
                                [&](const support::presentedframe& f) { return f.rgb == o.every[0].rgb; }))
            << o.name;
        EXPECT_LE(o.damaged.size(), 1u) << o.name;
    }
}
