// Terminals from one cell to a hundred thousand, from the start and changed
// at the title: nothing flashes before the whole help text has been on the
// screen, and every phase fills the whole of what is there.
#include "support/helpscreen.h"
#include "support/program.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;

class TerminalSizes : public terminalprogram {
protected:
    // The notice was sent after the help text (a window of one cell
    // cannot show it either).
    static bool noticed(const session& s)
    {
        const std::string out = s.output();
        const std::size_t help = out.find("Press a key to begin.");
        return help != std::string::npos && out.find("Make this window larger", help) != std::string::npos;
    }

    // A window too small for the help text: the notice, which no key but
    // those that leave gets past.
    static void heldback(session& s)
    {
        ASSERT_TRUE(s.waitfor(noticed, 10s)) << s.screentext();
        s.send(" x\r");
        drain(s, 300ms);
        EXPECT_FALSE(s.altscreen()) << "flashed";
        EXPECT_EQ(s.output().find("\x1b[?1049h"), std::string::npos) << "flashed";
    }
};

TEST_F(TerminalSizes, TooSmallForTheHelpFlashesNothingUntilLargeEnough)
{
    struct {
        int rows, cols;
    } cases[] = {{1, 1}, {3, 80}, {8, 30}, {10, 80}, {23, 80}, {24, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        session s(options(c.rows, c.cols));
        ASSERT_NO_FATAL_FAILURE(heldback(s));
        s.resize(25, 80);
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        EXPECT_TRUE(showshelp(s)) << s.screentext();
        s.send(" ");
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
        s.send("q");
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
        restored(s);
    }
}

TEST_F(TerminalSizes, TheNoticeLeavesByTheHelpScreensWaysOut)
{
    struct {
        const char* key;
        exitstatus status;
    } cases[] = {{"q", exitstatus::exited(0)}, {"\x1b", exitstatus::exited(0)}, {"\x03", exitstatus::exited(130)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key[0]));
        session s(options(3, 80));
        ASSERT_NO_FATAL_FAILURE(heldback(s));
        s.send(c.key);
        EXPECT_EQ(s.waitexit(10s), c.status);
        restored(s);
    }
}

TEST_F(TerminalSizes, LargeTerminalsFlashWhole)
{
    struct {
        int rows, cols;
    } cases[] = {{200, 500}, {500, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        session s(options(c.rows, c.cols));
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        s.send(" ");
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 20s));
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, black); }, 20s));
        s.send("q");
        EXPECT_EQ(s.waitexit(20s), exitstatus::exited(0));
        restored(s);
    }
}

TEST_F(TerminalSizes, ResizedAtTheTitle)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    s.resize(200, 500);
    drain(s, 200ms);
    EXPECT_TRUE(showshelp(s)) << "shown again";
    s.resize(3, 7);
    ASSERT_NO_FATAL_FAILURE(heldback(s));
    s.resize(30, 100);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    s.send(" ");
    EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    restored(s);
}

TEST_F(TerminalSizes, ResizedWhileFlashingIsFilledWhole)
{
    session s(options());
    flashing(s);
    s.resize(40, 132);
    EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 3s));
    s.resize(1, 1);
    EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 3s));
    s.send("q");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
}

}  // namespace
