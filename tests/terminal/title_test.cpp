// The terminal's title while flashing: set with the first lit phase, kept
// true to the settings and the measured rate, and the terminal's own put
// back however the program ends.
#include "support/proc.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;
using ptyterm::titlechange;

// Fixture whose program starts on a terminal already titled "shell". Tests drive a session to the
// title screen or into flashing, then read three things the emulated terminal keeps: the current
// title, the log of title changes, and the number of titles still saved. The tests that need a
// terminal with no earlier title call the base class's options instead.
class TerminalTitle : public terminalprogram {
protected:
    static bool titled(const session& s, const std::string& part)
    {
        return s.title().find(part) != std::string::npos;
    }

    // The terminal had a title of its own before the program started.
    static ptyterm::options options()
    {
        ptyterm::options o = terminalprogram::options();
        // The doubled backslashes leave the octal escapes for printf to turn into the title
        // sequence. The argument after the script becomes $0, the program's path. With exec the
        // program takes over the shell's process, so the session's pid and exit status are the
        // program's own.
        o.argv = {"sh", "-c", "printf '\\033]2;shell\\007'; exec \"$0\"", FLARIX_BINARY};
        return o;
    }

    // Needs output that has been read to its end, so call it after the exit or after a drain. The
    // count is checked as well as the text: a save with no matching restore would leave an entry
    // behind.
    static void putback(const session& s)
    {
        EXPECT_EQ(s.title(), "shell");
        EXPECT_EQ(s.savedtitles(), 0u);
    }
};

TEST_F(TerminalTitle, SetWithTheFirstLitPhase)
{
    session s(options());
    // An ASSERT inside a helper returns from that helper only; the wrapper makes its failure end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    drain(s, 200ms);
    // The one change so far is the shell's own.
    EXPECT_EQ(s.titlechanges().size(), 1u) << "the title screen touched the title";
    s.send(" ");
    ASSERT_TRUE(s.waitfor([](const session& t) { return titled(t, "flashes/s"); }, 10s));
    const std::string lit = "\x1b[48;2;255;255;255m";
    const auto& changes = s.titlechanges();
    // The shell's title, the save, then the program's title: index 1 must be the save, or there
    // would be nothing to go back to.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[1].kind, titlechange::save);
    // If the lit colour was never sent, find gives npos, the largest value, and the comparison
    // fails.
    EXPECT_GT(changes[1].offset, s.output().find(lit)) << "saved before the first lit phase";
    // A flash is one lit and one dark phase: 1000 / (2 * 33) = 15.15, shown as 15.2. Rate 30 gives
    // phases of 1000 / 30 = 33 ms.
    EXPECT_EQ(s.title(), "flarix: 15.2 flashes/s (rate 30, 33 ms phases), white, tone off");
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    putback(s);
}

TEST_F(TerminalTitle, FollowsTheKeyCommands)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    // The steps build on each other, so their order matters: m undoes n, x undoes z, and the
    // second s undoes the first. An empty "has" matches any title. The last c ends both the
    // slow-down and the cycling.
    struct {
        const char* key;
        const char* has;
        const char* ends;  // the title's end
    } steps[] = {
        {"n", "(rate 29, 34 ms phases)", "white, tone off"},
        {"m", "(rate 30, 33 ms phases)", "white, tone off"},
        {"z", "", "yellow, tone off"},
        {"x", "", "white, tone off"},
        {"s", "", "white, tone on"},
        {"s", "", "white, tone off"},
        {"c", "", "tone off, cycling"},
        {"a", "(rate 40, ", "tone off, cycling, slowing down"},
        // Any key ends the slow-down.
        {"c", "(rate 40, 25 ms phases)", "tone off"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        s.send(step.key);
        EXPECT_TRUE(s.waitfor(
            [&](const session& t) {
                const std::string& now = t.title();
                const std::string end = step.ends;
                // The size test comes first because the unsigned subtraction would wrap for a
                // title shorter than the ending. Matching at the end tells "tone off" from "tone
                // off, cycling".
                return now.find(step.has) != std::string::npos && now.size() >= end.size() &&
                       now.compare(now.size() - end.size(), end.size(), end) == 0;
            },
            10s))
            << s.title();
    }
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    putback(s);
}

TEST_F(TerminalTitle, TheMeasuredRateFallsInTheAutomaticMode)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    s.send("a");
    ASSERT_TRUE(s.waitfor([](const session& t) { return titled(t, "slowing down"); }, 10s));
    // Titles set before the slow-down are left out of the comparison.
    const std::size_t from = s.titlechanges().size();
    drain(s, 3s);
    std::vector<double> rates;
    // "flarix: " is 8 characters long, so atof starts at the number and stops at the space after
    // it.
    for (std::size_t i = from; i < s.titlechanges().size(); ++i)
        rates.push_back(std::atof(s.titlechanges()[i].title.c_str() + 8));
    // Three seconds at two titles a second is about 6; the bounds of 4 and 8 allow for timing.
    ASSERT_GE(rates.size(), 4u) << "about twice a second";
    EXPECT_LE(rates.size(), 8u) << "never more often than twice a second";
    // Strictly falling: the same rate twice in a row fails as well.
    for (std::size_t i = 1; i < rates.size(); ++i)
        EXPECT_LT(rates[i], rates[i - 1]);
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
}

TEST_F(TerminalTitle, EveryEndingPutsTheTerminalsOwnBack)
{
    // The Ctrl-C byte is read as a key and gives an ordinary exit with 130 (128 + 2), while a real
    // SIGINT must show as death by that signal.
    struct {
        const char* name;
        std::function<void(session&)> end;
        exitstatus status;
    } cases[] = {
        {"Q", [](session& s) { s.send("q"); }, exitstatus::exited(0)},
        {"Ctrl-C", [](session& s) { s.send("\x03"); }, exitstatus::exited(130)},
        {"SIGTERM", [](session& s) { s.signal(SIGTERM); }, exitstatus::killed(SIGTERM)},
        {"SIGHUP", [](session& s) { s.signal(SIGHUP); }, exitstatus::killed(SIGHUP)},
        {"SIGINT", [](session& s) { s.signal(SIGINT); }, exitstatus::killed(SIGINT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session s(options());
        ASSERT_NO_FATAL_FAILURE(flashing(s));
        // Without this wait the program could end before it had set a title, and putback would
        // have nothing to prove.
        ASSERT_TRUE(s.waitfor([](const session& t) { return titled(t, "flashes/s"); }, 10s));
        c.end(s);
        EXPECT_EQ(s.waitexit(10s), c.status);
        putback(s);
    }
}

TEST_F(TerminalTitle, PutBackWhileStopped)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    ASSERT_TRUE(s.waitfor([](const session& t) { return titled(t, "flashes/s"); }, 10s));
    s.signal(SIGTSTP);
    ASSERT_TRUE(s.waitfor([](const session& t) { return procstate(t.pid()) == 'T'; }, 10s));
    // Takes in what the program wrote just before it stopped, so that putback sees the final
    // state.
    drain(s, 100ms);
    putback(s);
    s.signal(SIGCONT);
    // Exactly one saved title: continuing saves the terminal's own again, and only once.
    EXPECT_TRUE(s.waitfor([](const session& t) { return titled(t, "flashes/s") && t.savedtitles() == 1; }, 10s));
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    putback(s);
}

TEST_F(TerminalTitle, NoneWhereTheSequenceWouldShow)
{
    for (const char* term : {"linux", "dumb"}) {
        SCOPED_TRACE(term);
        ptyterm::options o = terminalprogram::options();
        o.env.push_back({"TERM", term});
        session s(o);
        ASSERT_TRUE(s.waitfortext("Press a key to begin.", 10s));
        drain(s, 200ms);
        s.send(" ");
        drain(s, 300ms);
        s.send(" q");
        // Only that the program ends is checked here, not its status.
        EXPECT_TRUE(s.waitexit(10s));
        EXPECT_TRUE(s.titlechanges().empty());
        // The raw output is searched too, for the sequences that set a title and that save one.
        EXPECT_EQ(s.output().find("\x1b]2;"), std::string::npos);
        EXPECT_EQ(s.output().find("\x1b[22;0t"), std::string::npos);
    }
}

TEST_F(TerminalTitle, NoneWhereTheTerminalCannotPutItsOwnBack)
{
    // Terminals without a stack of titles would keep the program's.
    const std::pair<std::string, std::string> attributes{"\x1b[c", "\x1b[?1;2c"};
    // The first three terminals are told by their environment, Konsole by its answer to the
    // version query. Each answer pairs a query with the reply the session gives to it.
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> vars;
        std::vector<std::pair<std::string, std::string>> answers;
    } cases[] = {
        {"rxvt-unicode", {{"TERM", "rxvt-unicode-256color"}}, {attributes}},
        {"st", {{"TERM", "st-256color"}}, {attributes}},
        {"GNU screen", {{"TERM", "screen"}, {"STY", "1.pts-0.host"}}, {attributes}},
        {"Konsole", {}, {{"\x1b[>q", "\x1bP>|Konsole 22.12.3\x1b\\"}, attributes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ptyterm::options o = terminalprogram::options();
        o.env.insert(o.env.end(), c.vars.begin(), c.vars.end());
        o.answers = c.answers;
        session s(o);
        ASSERT_NO_FATAL_FAILURE(flashing(s));
        // Longer than the half second between title updates, so a later update would be caught as
        // well as the first.
        drain(s, 600ms);
        s.send("q");
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
        EXPECT_EQ(s.output().find("\x1b]2;"), std::string::npos);
        EXPECT_EQ(s.output().find("\x1b[22;0t"), std::string::npos);
    }
}

}  // namespace
