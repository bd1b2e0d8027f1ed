// Standard streams that go nowhere, a terminal that hangs up, and a speaker
// that cannot play: the program neither hangs nor spins, leaves the terminal
// as it was, and says once on standard error what it could not do.
#include "support/helptext.h"
#include "support/proc.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;

class TerminalStreams : public terminalprogram {
protected:
    std::string err() const { return tmp / "err.txt"; }

    // CPU time spent over a second at the title: a loop that spins uses it all.
    static double idlecpu(session& s, pid_t pid)
    {
        const double before = cpuseconds(pid);
        drain(s, 1s);
        return cpuseconds(pid) - before;
    }
};

TEST_F(TerminalStreams, RedirectedOutputHoldsOnlyTheText)
{
    auto o = options();
    o.stdoutpath = tmp / "out.txt";
    o.stdinpath = "/dev/null";
    session s(o);
    ASSERT_TRUE(s.waitfor([](const session& t) { return t.output().find("\x1b[2J") != std::string::npos; }, 5s));
    s.send("q");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
    EXPECT_EQ(slurp(tmp / "out.txt"), crlf(helptext));
}

TEST_F(TerminalStreams, NoControllingTerminalEndsItWithALine)
{
    auto o = options();
    o.controllingterminal = false;
    session s(o);
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(1));
    EXPECT_EQ(s.capturedstdout(), "");
    EXPECT_NE(s.capturedstderr().find("no terminal"), std::string::npos) << s.capturedstderr();
    EXPECT_EQ(std::count(s.capturedstderr().begin(), s.capturedstderr().end(), '\n'), 1);
}

TEST_F(TerminalStreams, StandardStreamsThatGoNowhere)
{
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    struct {
        const char* name;
        const char* redirections;  // for sh, before it runs the program
        std::vector<int> closed;   // by them
        std::string stdoutpath;
        const char* complaint;     // the one line on standard error, if any
    } cases[] = {
        {"standard output a pipe whose reader has gone", "", {}, tmp / "fifo", "Broken pipe"},
        {"standard output a full device", "", {}, "/dev/full", "No space left on device"},
        {"standard output closed", ">&-", {1}, "", "Bad file descriptor"},
        {"standard input closed", "<&-", {0}, "", nullptr},
        {"standard error closed", "2>&-", {2}, "", nullptr},
        {"all three closed", "<&- >&- 2>&-", {0, 1, 2}, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ptyterm::options o = wrapped(c.redirections);
        o.stdoutpath = c.stdoutpath;
        o.stderrpath = err();
        // A file the program opens, to see that it takes no stream's number.
        o.env.push_back({"ALSA_CONFIG_PATH", support::alsafile(tmp / "alsa.conf", tmp / "tone.raw")});
        // The pipe has a reader while the program opens it, and none after.
        int reader = c.stdoutpath == tmp / "fifo" ? ::open(c.stdoutpath.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        session s(o);
        const pid_t pid = child(s);
        if (reader >= 0)
            ::close(reader);
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        EXPECT_LT(idlecpu(s, pid), 0.3) << "seconds of CPU while waiting for a key";
        EXPECT_NE(s.screentext().find("Rapid screen flashing"), std::string::npos) << s.screentext();
        s.send(" ");
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
        for (int fd : c.closed) {
            char target[256] = "";
            ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
            EXPECT_EQ(std::string(target, n > 0 ? std::size_t(n) : 0), "/dev/null") << "descriptor " << fd;
        }
        s.send("q");
        // Output that failed: the program did not do its job.
        const bool failed = c.complaint || std::count(c.closed.begin(), c.closed.end(), 1) > 0;
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(failed ? 1 : 0));
        restored(s);
        const std::vector<std::string> said = lines(slurp(err()));
        if (c.complaint) {
            ASSERT_EQ(said.size(), 1u) << slurp(err());
            EXPECT_EQ(said[0], std::string("flarix: cannot write to standard output: ") + c.complaint);
        } else if (std::string(c.redirections).find("2>&-") == std::string::npos) {
            EXPECT_EQ(slurp(err()), "");
        }
    }
}

TEST_F(TerminalStreams, EndsWhenTheTerminalHangsUp)
{
    // The terminal's session leader gets SIGHUP, and the program ends as that
    // signal would. Under a leader that outlives the hangup (here a shell that
    // ignores it) no signal comes: the terminal reads as ended and the
    // program ends with status 1 and one line on standard error.
    for (bool leader : {true, false}) {
        for (bool atflashing : {false, true}) {
            SCOPED_TRACE(std::string(leader ? "program leads the session" : "under a shell")
                         + (atflashing ? ", while flashing" : ", at the title"));
            ptyterm::options o = options();
            o.stderrpath = err();
            if (!leader)
                o.argv = {"sh", "-c", "trap '' HUP; \"$0\"; exit $?", FLARIX_BINARY};
            session s(o);
            if (atflashing)
                ASSERT_NO_FATAL_FAILURE(flashing(s));
            else
                ASSERT_NO_FATAL_FAILURE(titlescreen(s));
            s.hangup();
            // Within a cycle, give or take a slow machine.
            auto status = s.waitexit(3s);
            if (leader) {
                EXPECT_EQ(status, exitstatus::killed(SIGHUP));
                EXPECT_EQ(slurp(err()), "");
            } else {
                EXPECT_EQ(status, exitstatus::exited(1));
                EXPECT_EQ(slurp(err()), "flarix: the terminal has gone away\n");
            }
        }
    }
}

TEST_F(TerminalStreams, SilentSpeakerSaysOnceAfterwardsWhy)
{
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
    } devices[] = {
        {"no sound server and no ALSA configuration", support::nosoundserver("/nonexistent/alsa.conf")},
        {"no sound server and no default ALSA device", support::nosoundserver("/dev/null")},
    };
    for (const auto& d : devices) {
        for (bool tone : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (tone ? ", tone asked for" : ", no tone asked for"));
            ptyterm::options o = options();
            o.stderrpath = err();
            for (const auto& e : d.env)
                o.env.push_back(e);
            session s(o);
            ASSERT_NO_FATAL_FAILURE(flashing(s));
            if (tone)
                s.send("s");
            // Two more lit phases: it flashes on.
            for (int i = 0; i < 2; ++i) {
                EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, black); }, 10s));
                EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
            }
            EXPECT_EQ(slurp(err()), "") << "nothing while flashing";
            s.send("q");
            EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
            restored(s);
            const std::vector<std::string> said = lines(slurp(err()));
            if (tone) {
                ASSERT_EQ(said.size(), 1u) << slurp(err());
                EXPECT_EQ(said[0].rfind("flarix: no sound: ", 0), 0u) << said[0];
            } else {
                EXPECT_TRUE(said.empty()) << slurp(err());
            }
        }
    }
}

}  // namespace
