// Terminals from one cell to a hundred thousand, from the start and changed
// at the title: every phase fills the whole of what is there.
#include "support/program.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;

class TerminalSizes : public terminalprogram {};

TEST_F(TerminalSizes, StartsAtAnySize)
{
    struct {
        int rows, cols;
    } cases[] = {{1, 1}, {200, 500}, {500, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        session s(options(c.rows, c.cols));
        ASSERT_TRUE(s.waitfor([](const session& t) { return t.output().find("Press a key to begin.") != std::string::npos; }, 10s));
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
    drain(s, 100ms);
    s.resize(3, 7);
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
