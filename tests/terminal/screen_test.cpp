// GNU screen keeps no alternate screen by default: what the program leaves
// in the window when it ends is what the next program is shown on.
#include "support/files.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using ptyterm::session;

struct ending {
    const char* name;
    std::string key;  // empty: SIGTERM to the program
    int status;       // as the shell tells it
};

void PrintTo(const ending& e, std::ostream* os)
{
    *os << e.name;
}

class GnuScreen : public terminalprogram, public ::testing::WithParamInterface<ending> {
protected:
    // screen runs the program in its only window, through a shell that
    // writes its pid and then its status, and stays after the marker so that
    // the window keeps what the program left.
    ptyterm::options inscreen()
    {
        const std::string rc = tmp / "screenrc";
        std::ofstream(rc) << "startup_message off\nhardstatus off\naltscreen off\n"
                             // The window and all in it go with the harness's terminal.
                             "autodetach off\n";
        const std::string sockets = tmp / "sockets";
        ::mkdir(sockets.c_str(), 0700);
        ptyterm::options o = options();
        o.argv = {"screen", "-c", rc, "sh", "-c",
                  "sh -c 'echo $$ > \"$1/pid\"; exec \"$0\"' \"$0\" \"$1\"; echo $? > \"$1/status\"; printf after; read -r line",
                  FLARIX_BINARY, tmp.path()};
        o.env.push_back({"SCREENDIR", sockets});
        o.env.push_back({"STY", std::nullopt});
        return o;
    }
};

TEST_P(GnuScreen, EndingLeavesNoFlashColourInTheWindow)
{
    ASSERT_EQ(std::system("command -v screen > /dev/null"), 0)
        << "GNU screen is not installed: scripts/deps --test installs it";
    session s(inscreen());
    ASSERT_TRUE(s.waitfortext("Press a key to begin.", 10s)) << s.screentext();
    s.send(" ");
    ASSERT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s))
        << s.background(0, 0) << "\n" << s.screentext();
    if (GetParam().key.empty()) {
        const pid_t pid = pid_t(std::atol(slurp(tmp / "pid").c_str()));
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGTERM);
    } else {
        s.send(GetParam().key);
    }
    ASSERT_TRUE(s.waitfortext("after", 10s)) << s.screentext();
    EXPECT_EQ(slurp(tmp / "status"), std::to_string(GetParam().status) + "\n");
    EXPECT_TRUE(s.cursorvisible());
    int flashed = 0;
    for (int row = 0; row < s.rows(); ++row)
        for (int col = 0; col < s.cols(); ++col)
            flashed += !s.background(row, col).isdefault;
    EXPECT_EQ(flashed, 0) << "of " << s.rows() * s.cols() << " cells left in a colour of the program's";
    const std::string text = s.screentext();
    const std::size_t at = text.find("after");
    EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << "the next output starts a line:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Terminal, GnuScreen,
                         ::testing::Values(ending{"Q", "q", 0}, ending{"CtrlC", "\x03", 130},
                                           ending{"SIGTERM", "", 128 + SIGTERM}),
                         [](const ::testing::TestParamInfo<ending>& info) { return info.param.name; });

}  // namespace
