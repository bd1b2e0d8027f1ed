// The two promises that make a strobe acceptable: the warning is on the
// terminal before anything can flash, whatever standard output is; and a
// Ctrl-C, a signal or a closed terminal ends the flashing at once, however
// long the phase.
#include "support/cases.h"
#include "support/helpscreen.h"
#include "support/helptext.h"
#include "support/proc.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;

namespace fs = std::filesystem;

class TerminalWarning : public terminalprogram {
protected:
    // sh runs the program in tmp, beside a copy of the driver file, with the
    // command line given: "$0" is the program.
    ptyterm::options inshell(const std::string& command)
    {
        fs::copy_file(BUILD_DIR "/EGAVGA.BGI", tmp / "EGAVGA.BGI", fs::copy_options::overwrite_existing);
        ptyterm::options o = options();
        o.argv = {"sh", "-c", command, FLARIX_BINARY};
        o.cwd = tmp.path();
        return o;
    }
};

TEST_F(TerminalWarning, HelpScreenThenQAtTheTitle)
{
    for (const char* q : {"q", "Q"}) {
        SCOPED_TRACE(q);
        session s(options());
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        EXPECT_TRUE(showshelp(s));
        s.send(q);
        EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
        EXPECT_EQ(s.rowtext(23), "Press a key to begin.");
        restored(s);
    }
}

TEST_F(TerminalWarning, HelpScreenOnTheTerminalWhereverStandardOutputGoes)
{
    struct {
        const char* command;
        const char* file;  // what holds the program's standard output after, if anything
    } cases[] = {
        {"\"$0\" > out.txt", "out.txt"},
        {"\"$0\" > /dev/null", nullptr},
        {"nohup \"$0\"", "nohup.out"},
        {"\"$0\" | cat > out.txt", "out.txt"},
        {"\"$0\" | head -3", nullptr},
        {"\"$0\" 1< /dev/tty", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        session s(inshell(c.command));
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        drain(s, 200ms);
        EXPECT_TRUE(showshelp(s));
        s.send(" ");
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
        s.send("q");
        EXPECT_TRUE(s.waitexit(10s));
        restored(s);
        if (c.file) {
            EXPECT_EQ(slurp(tmp / c.file), crlf(helptext));
        }
    }
}

TEST_F(TerminalWarning, NoControlSequenceToATerminalThatTakesNone)
{
    for (const char* term : {"dumb", ""}) {
        SCOPED_TRACE(*term ? term : "TERM unset");
        ptyterm::options o = options();
        o.env.push_back({"TERM", *term ? std::optional<std::string>(term) : std::nullopt});
        session s(o);
        // Nothing can be asked of such a terminal: keys count at once.
        ASSERT_TRUE(s.waitfortext("Press a key to begin.", 10s));
        s.send(" ");
        ASSERT_TRUE(s.waitfortext("Press any key to halt:", 10s));
        EXPECT_NE(s.screentext().find("Press a key to begin.Graphics error: No display that can show graphics"),
                  std::string::npos)
            << s.screentext();
        s.send(" ");
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(1));
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << s.output();
    }
}

TEST_F(TerminalWarning, SignalsIgnoredAtTheStartStayIgnored)
{
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ptyterm::options o = options();
        o.argv = {"sh", "-c", "trap '' " + std::to_string(sig) + "; exec \"$0\"", FLARIX_BINARY};
        session s(o);
        ASSERT_NO_FATAL_FAILURE(flashing(s));
        s.signal(sig);
        drain(s, 300ms);
        EXPECT_FALSE(s.exitstatus());
        s.send("q");
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
        restored(s);
    }
}

TEST_F(TerminalWarning, AbsurdTerminalSizeKeepsMemoryFlatAndKeysRead)
{
    // The size is set on the terminal behind the emulator's back: the
    // emulator keeps its 25 by 80 cells, which every phase still covers.
    ptyterm::options o = options();
    o.argv = {"sh", "-c", "stty rows 65535 cols 65535 && exec \"$0\"", FLARIX_BINARY};
    session s(o);
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, black); }, 10s));
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    }
    EXPECT_LT(rsskb(s.pid()), 128 * 1024) << "kB resident";
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    restored(s);
}

TEST_F(TerminalWarning, KeysTypedBeforeTheHelpReachedTheScreenStartNothing)
{
    // Across a link of 300 ms each way: two Enters typed before the help
    // text could be seen arrive after it was written, and count for nothing.
    ptyterm::options o = options();
    o.linkdelay = 300ms;
    session s(o);
    s.send("\r");
    drain(s, 100ms);
    s.send("\r");
    ASSERT_TRUE(s.waitfortext("Press a key to begin.", 10s));
    drain(s, 1500ms);
    EXPECT_EQ(s.output().find("\x1b[?1049h"), std::string::npos) << "flashed";
    EXPECT_FALSE(s.altscreen());
    // A key typed once it is seen counts.
    s.send(" ");
    EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    restored(s);
}

TEST_F(TerminalWarning, CtrlCWhileTheQuestionsAreOutEndsAtOnceAndNothingLit)
{
    // A terminal that answers nothing, named as a Linux console at the other
    // end of a login: the flashing waits for answers that never come.
    ptyterm::options o = options();
    o.env.push_back({"TERM", "linux"});
    o.silent = true;
    session s(o);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    drain(s, 3200ms);  // until the help screen stops waiting for the answer
    s.send(" ");
    // The questions about colours, which only a terminal that is not a
    // console is asked.
    ASSERT_TRUE(s.waitfor([](const session& t) { return t.output().find("\x1b[48;2;1;2;3m") != std::string::npos; }, 10s));
    const std::size_t asked = s.output().size();
    const auto sent = ptyterm::clock::now();
    s.send("\x03");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(130));
    EXPECT_LT(ptyterm::clock::now() - sent, 250ms);
    EXPECT_EQ(s.output().find("\x1b[48;2;255;255;255m", asked), std::string::npos) << "lit after the Ctrl-C";
    restored(s);
}

TEST_F(TerminalWarning, ASecondFlarixOnTheTerminalSaysSoAndEnds)
{
    ptyterm::options o = options();
    o.argv = {"sh", "-c", "\"$0\" 2>> err.txt | \"$0\" 2>> err.txt; exit 0", FLARIX_BINARY};
    fs::copy_file(BUILD_DIR "/EGAVGA.BGI", tmp / "EGAVGA.BGI", fs::copy_options::overwrite_existing);
    o.cwd = tmp.path();
    session s(o);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    drain(s, 300ms);
    EXPECT_EQ(slurp(tmp / "err.txt"), "flarix: another flarix is running on this terminal\n");
    s.send(" ");
    EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    restored(s);
}

// Ctrl-C while flashing, at a point of the cycle; the time it took to end.
struct breakpoint {
    const char* name;
    double at;  // in cycles after a lit phase began: 0 to 0.5 is lit, 0.5 to 1 dark
};

void PrintTo(const breakpoint& b, std::ostream* os)
{
    *os << b.name;
}

const breakpoint breakpoints[] = {
    {"EarlyInTheLitPhase", 0.05},
    {"LateInTheLitPhase", 0.45},
    {"EarlyInTheDarkPhase", 0.55},
    {"LateInTheDarkPhase", 0.95},
};

class CtrlC : public terminalprogram, public ::testing::WithParamInterface<breakpoint> {
protected:
    // Waits for a lit phase to begin, then for the point of its cycle, sends
    // Ctrl-C and gives the milliseconds until the program had ended.
    static double breakat(session& s, std::chrono::milliseconds cycle, double at)
    {
        std::optional<ptyterm::clock::time_point> lit;
        s.setbackgroundobserver([&lit](const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point t) {
            if (colourindex(bg) == 15)
                lit = t;
        });
        s.waitfor([&lit](const session&) { return lit.has_value(); }, cycle * 3);
        s.setbackgroundobserver(nullptr);
        if (!lit)
            return -1;
        const auto when = *lit + std::chrono::duration_cast<ptyterm::clock::duration>(cycle * at);
        s.waitfor([when](const session&) { return ptyterm::clock::now() >= when; }, cycle);
        const auto sent = ptyterm::clock::now();
        s.send("\x03");
        while (!s.exitstatus() && ptyterm::clock::now() - sent < cycle * 2)
            s.pump(1ms);
        return std::chrono::duration<double, std::milli>(ptyterm::clock::now() - sent).count();
    }
};

// Well within the phase; the benchmark measures the real figure.
constexpr double atonce = 250;

TEST_P(CtrlC, EndsAtOnceAtRateOne)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    // One N is taken a cycle: from 30 down to 1 in some 6 s.
    s.send(std::string(29, 'n'));
    bool slow = false;
    s.setbackgroundobserver([&slow, last = ptyterm::clock::time_point()](
                                  const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point t) mutable {
        if (colourindex(bg) < 0)
            return;
        slow = slow || (last != ptyterm::clock::time_point() && t - last > 900ms);
        last = t;
    });
    ASSERT_TRUE(s.waitfor([&slow](const session&) { return slow; }, 20s)) << "not at rate 1";
    s.setbackgroundobserver(nullptr);
    const double ms = breakat(s, 2000ms, GetParam().at);
    EXPECT_GE(ms, 0) << "no lit phase";
    EXPECT_LT(ms, atonce);
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(130));
    restored(s);
}

TEST_P(CtrlC, EndsAtOnceInPhasesOfSeconds)
{
    ptyterm::options o = options();
    o.argv = {LONGPHASES_BINARY};
    session s(o);
    ASSERT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    const double ms = breakat(s, 6000ms, GetParam().at);
    EXPECT_GE(ms, 0) << "no lit phase";
    EXPECT_LT(ms, atonce);
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(130));
    restored(s);
}

INSTANTIATE_TEST_SUITE_P(Terminal, CtrlC, ::testing::ValuesIn(breakpoints), casename<breakpoint>);

}  // namespace
