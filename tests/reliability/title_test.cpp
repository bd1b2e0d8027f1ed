// The terminal's title while flashing: set with the first lit phase, kept
// true to the settings and the measured rate, and the terminal's own put
// back however the program ends.
#include "program.h"

#include <csignal>
#include <cstdlib>

namespace reliability {
namespace {

using ptyterm::TitleChange;

// Runs the real program in a pseudo-terminal and checks the title changes the session records from
// its output. The terminal is first given the title "shell", so a test can tell the program's
// title from the one it must put back. Most tests wait for the flashing and the program's title,
// act by key or signal, wait for the exit and then call putback(), which holds only once the
// program has ended or stopped.
class title : public program {
protected:
    static bool titled(const Session& s, const std::string& part)
    {
        return s.title().find(part) != std::string::npos;
    }

    // The terminal had a title of its own before the program started.
    static ptyterm::Options options()
    {
        ptyterm::Options o = program::options();
        // exec puts the program in the shell's place under the same pid, so signals, the /proc
        // state and the exit status are the program's own.
        o.argv = {"sh", "-c", "printf '\\033]2;shell\\007'; exec \"$0\"", FLARIX_BINARY};
        return o;
    }

    static void putback(const Session& s)
    {
        // The text alone is not enough: a count above 0 would mean a saved title was never taken
        // back.
        EXPECT_EQ(s.title(), "shell");
        EXPECT_EQ(s.saved_titles(), 0u);
    }
};

TEST_F(title, setwiththefirstlitphase)
{
    Session s(options());
    ASSERT_NO_FATAL_FAILURE(program::title(s));
    drain(s, 200ms);
    // The one change is the "shell" title written before the program started.
    EXPECT_EQ(s.title_changes().size(), 1u) << "the title screen touched the title";
    s.send(" ");
    ASSERT_TRUE(s.wait_for([](const Session& t) { return titled(t, "flashes/s"); }, 10s));
    // The white background in 24-bit form, which marks the first lit phase in the output.
    const std::string lit = "\x1b[48;2;255;255;255m";
    const auto& changes = s.title_changes();
    // In order: the shell's title, the save, and the program's first title.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[1].kind, TitleChange::save);
    EXPECT_GT(changes[1].offset, s.output().find(lit)) << "saved before the first lit phase";
    // 1000 / 30 gives 33 ms phases; a lit and a dark one take 66 ms together, which makes 15.2
    // flashes a second.
    EXPECT_EQ(s.title(), "flarix: 15.2 flashes/s (rate 30, 33 ms phases), white, tone off");
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), ExitStatus::exited(0));
    putback(s);
}

TEST_F(title, followsthekeycommands)
{
    Session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    // The steps build on each other, so their order matters: n lowers the rate to 29, where 1000 /
    // 29 gives 34 ms, and m brings it back. An empty has matches any title, leaving only the
    // ending to be checked.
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
        EXPECT_TRUE(s.wait_for(
            [&](const Session& t) {
                const std::string& now = t.title();
                const std::string end = step.ends;
                // The length is checked first because a title shorter than the ending would make
                // the start position wrap around and compare() throw.
                return now.find(step.has) != std::string::npos && now.size() >= end.size() &&
                       now.compare(now.size() - end.size(), end.size(), end) == 0;
            },
            10s))
            << s.title();
    }
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), ExitStatus::exited(0));
    putback(s);
}

TEST_F(title, themeasuredratefallsintheautomaticmode)
{
    Session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    s.send("a");
    ASSERT_TRUE(s.wait_for([](const Session& t) { return titled(t, "slowing down"); }, 10s));
    // Titles up to here may predate the slow-down, so only later ones are measured.
    const std::size_t from = s.title_changes().size();
    drain(s, 3s);
    std::vector<double> rates;
    for (std::size_t i = from; i < s.title_changes().size(); ++i)
        rates.push_back(std::atof(s.title_changes()[i].title.c_str() + 8));
    ASSERT_GE(rates.size(), 4u) << "about twice a second";
    EXPECT_LE(rates.size(), 8u) << "never more often than twice a second";
    // Phases keep growing in this mode, so each title must show a lower rate than the one before.
    for (std::size_t i = 1; i < rates.size(); ++i)
        EXPECT_LT(rates[i], rates[i - 1]);
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), ExitStatus::exited(0));
}

TEST_F(title, everyendingputstheterminalsownback)
{
    struct {
        const char* name;
        std::function<void(Session&)> end;
        // Ctrl-C is sent as a key byte and ends in an ordinary exit with 130, that is 128 + 2. The
        // signals must still be what kills the program, after it has put the title back.
        ExitStatus status;
    } cases[] = {
        {"Q", [](Session& s) { s.send("q"); }, ExitStatus::exited(0)},
        {"Ctrl-C", [](Session& s) { s.send("\x03"); }, ExitStatus::exited(130)},
        {"SIGTERM", [](Session& s) { s.signal(SIGTERM); }, ExitStatus::killed(SIGTERM)},
        {"SIGHUP", [](Session& s) { s.signal(SIGHUP); }, ExitStatus::killed(SIGHUP)},
        {"SIGINT", [](Session& s) { s.signal(SIGINT); }, ExitStatus::killed(SIGINT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(options());
        ASSERT_NO_FATAL_FAILURE(flashing(s));
        // Without this wait the program could end before it had set a title, and putback() would
        // prove nothing.
        ASSERT_TRUE(s.wait_for([](const Session& t) { return titled(t, "flashes/s"); }, 10s));
        c.end(s);
        EXPECT_EQ(s.wait_exit(10s), c.status);
        putback(s);
    }
}

TEST_F(title, putbackwhilestopped)
{
    Session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    ASSERT_TRUE(s.wait_for([](const Session& t) { return titled(t, "flashes/s"); }, 10s));
    s.signal(SIGTSTP);
    ASSERT_TRUE(s.wait_for([](const Session& t) { return procstate(t.pid()) == 'T'; }, 10s));
    // Reads what the program wrote just before it stopped, so that putback() sees the restored
    // title.
    drain(s, 100ms);
    putback(s);
    s.signal(SIGCONT);
    // Going on must save the terminal's title again, exactly once, for the final putback() to find
    // nothing left over.
    EXPECT_TRUE(s.wait_for([](const Session& t) { return titled(t, "flashes/s") && t.saved_titles() == 1; }, 10s));
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), ExitStatus::exited(0));
    putback(s);
}

TEST_F(title, nonewherethesequencewouldshow)
{
    for (const char* term : {"linux", "dumb"}) {
        SCOPED_TRACE(term);
        // The base options are used because the shell's printf in this class's own would itself
        // put a title sequence into the output.
        ptyterm::Options o = program::options();
        o.env.push_back({"TERM", term});
        Session s(o);
        ASSERT_NO_FATAL_FAILURE(program::title(s));
        s.send(" ");
        drain(s, 300ms);
        s.send(" q");
        EXPECT_TRUE(s.wait_exit(10s));
        EXPECT_TRUE(s.title_changes().empty());
        // Both the sequence that sets a title and the one that saves it must be absent, since
        // these terminals could show them as text.
        EXPECT_EQ(s.output().find("\x1b]2;"), std::string::npos);
        EXPECT_EQ(s.output().find("\x1b[22;0t"), std::string::npos);
    }
}

}  // namespace
}  // namespace reliability
