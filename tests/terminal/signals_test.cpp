// Signals at the title screen and while flashing: every way of ending,
// stopping or poking the program must give the terminal back and end as the
// signal would.
#include "runtime/common/signalend.h"
#include "support/helpscreen.h"
#include "support/proc.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;

enum class state { title, flashing };

// Whether the child has ended, without reaping it or reading its terminal.
bool ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::string name(int sig, state at)
{
    return std::string(strsignal(sig)) + (at == state::title ? " at the title" : " while flashing");
}

class TerminalSignals : public terminalprogram {
protected:
    static void start(session& s, state at)
    {
        if (at == state::flashing)
            flashing(s);
        else
            titlescreen(s);
    }

    // The lit and dark phases that begin while pumping for span.
    struct phases {
        std::vector<ptyterm::clock::time_point> starts;
        std::vector<int> colours;
    };
    static phases watch(session& s, std::chrono::milliseconds span)
    {
        phases p;
        s.setbackgroundobserver([&p](const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point t) {
            if (colourindex(bg) >= 0) {
                p.starts.push_back(t);
                p.colours.push_back(colourindex(bg));
            }
        });
        drain(s, span);
        s.setbackgroundobserver(nullptr);
        return p;
    }
};

struct ending {
    int sig;
    state at;
};

std::vector<ending> endings()
{
    std::vector<ending> all;
    // The run-time's list, and SIGPIPE sent from outside: the program's own
    // is in streams_test.
    std::vector<int> sigs(std::begin(rt::terminatingsignals), std::end(rt::terminatingsignals));
    sigs.insert(sigs.end(), std::begin(rt::faultsignals), std::end(rt::faultsignals));
    sigs.push_back(SIGPIPE);
    for (int sig : sigs)
        for (state at : {state::title, state::flashing})
            all.push_back({sig, at});
    return all;
}

class EndingSignal : public TerminalSignals, public ::testing::WithParamInterface<ending> {};

TEST_P(EndingSignal, EndsItAsTheSignalWouldAndGivesTheTerminalBack)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(start(s, GetParam().at));
    s.signal(GetParam().sig);
    EXPECT_EQ(s.waitexit(10s), exitstatus::killed(GetParam().sig));
    restored(s);
}

INSTANTIATE_TEST_SUITE_P(Terminal, EndingSignal, ::testing::ValuesIn(endings()),
                         [](const ::testing::TestParamInfo<ending>& info) {
                             return std::string("SIG") + sigabbrev_np(info.param.sig) +
                                    (info.param.at == state::title ? "AtTheTitle" : "WhileFlashing");
                         });

TEST_F(TerminalSignals, KilledOutrightTheTerminalComesBack)
{
    for (state at : {state::title, state::flashing}) {
        SCOPED_TRACE(name(SIGKILL, at));
        ptyterm::options o = options();
        o.argv = {"sh", "-c", "printf '\\033]2;shell\\007'; exec \"$0\"", FLARIX_BINARY};
        o.defaultbackground = ptyterm::rgb{0x11, 0x22, 0x33};
        session s(o);
        ASSERT_NO_FATAL_FAILURE(start(s, at));
        if (at == state::flashing) {
            ASSERT_TRUE(s.waitfor([](const session& t) { return t.title().find("flashes/s") != std::string::npos; }, 10s));
        }
        const auto killed = ptyterm::clock::now();
        s.signal(SIGKILL);
        auto back = [](const session& t) {
            const auto modes = t.childtermios();
            return !t.altscreen() && t.cursorvisible() && t.title() == "shell" && t.savedtitles() == 0 && modes &&
                   (modes->c_lflag & ECHO) != 0;
        };
        EXPECT_TRUE(s.waitfor(back, 5s)) << s.screentext();
        // Generous: the benchmark measures it.
        EXPECT_LT(ptyterm::clock::now() - killed, 1s);
        EXPECT_EQ(s.waitexit(10s), exitstatus::killed(SIGKILL));
        restored(s);
        const std::string out = s.output();
        if (at == state::flashing) {
            EXPECT_NE(out.find("\x1b]11;rgb:11/22/33\x1b\\", out.rfind("\x1b[?1049h")), std::string::npos)
                << "the terminal's own background";
        }
        EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "the prompt on a line of its own";
    }
}

TEST_F(TerminalSignals, CtrlZStopsItWhereAShellCanContinueItAndCtrlBackslashQuits)
{
    for (state at : {state::title, state::flashing}) {
        SCOPED_TRACE(at == state::title ? "at the title" : "while flashing");
        // A shell with job control, which continues the program a moment
        // after it has stopped.
        ptyterm::options o = options();
        o.argv = {"bash", "-c", "set -m; \"$0\"; echo stopped; sleep 0.5; fg; exit $?", FLARIX_BINARY};
        session s(o);
        const pid_t pid = child(s);
        ASSERT_NO_FATAL_FAILURE(start(s, at));
        s.send("\x1a");
        ASSERT_TRUE(s.waitfor([pid](const session&) { return procstate(pid) == 'T'; }, 10s));
        ASSERT_TRUE(s.waitfortext("stopped", 10s));
        restored(s);
        if (at == state::title) {
            ASSERT_TRUE(s.waitfor([](const session& t) { return showshelp(t); }, 10s)) << "the help again";
            s.send(" ");
        }
        ASSERT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
        s.send("\x1c");
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(128 + SIGQUIT));
        restored(s);
    }
}

TEST_F(TerminalSignals, StopAndContinue)
{
    // 30 flashes a second: a lit and a dark phase of 33 ms each.
    constexpr double phasems = 33;
    for (int sig : {SIGTSTP, SIGSTOP}) {
        for (state at : {state::title, state::flashing}) {
            SCOPED_TRACE(name(sig, at));
            session s(followed());
            const pid_t pid = child(s);
            ASSERT_NO_FATAL_FAILURE(start(s, at));
            ::kill(pid, sig);
            ASSERT_TRUE(s.waitfor([pid](const session&) { return procstate(pid) == 'T'; }, 10s));
            drain(s, 100ms);
            if (sig == SIGTSTP) {
                // The shell gets its terminal back while the program is stopped.
                restored(s);
            }
            std::this_thread::sleep_for(1s);
            ::kill(pid, SIGCONT);
            // A key typed at once after the continue counts.
            s.send(at == state::title ? " " : "x");
            if (at == state::title) {
                EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s)) << "the key is lost";
            } else {
                // The schedule starts afresh: no burst of short phases making
                // up for the second stopped.
                constexpr auto span = 1500ms;
                phases p = watch(s, span);
                const double expected = double(span.count()) / phasems;
                EXPECT_GE(p.starts.size(), expected / 3) << "flashing goes on";
                EXPECT_LE(p.starts.size(), expected * 1.3 + 4) << "no catching up";
                std::vector<double> lengths;
                for (std::size_t i = 2; i < p.starts.size(); ++i)
                    lengths.push_back(std::chrono::duration<double, std::milli>(p.starts[i] - p.starts[i - 1]).count());
                ASSERT_FALSE(lengths.empty());
                std::nth_element(lengths.begin(), lengths.begin() + long(lengths.size() / 2), lengths.end());
                EXPECT_NEAR(lengths[lengths.size() / 2], phasems, phasems / 2) << "median phase";
                EXPECT_NE(std::find(p.colours.begin(), p.colours.end(), 1), p.colours.end()) << "the key is lost";
            }
            auto m = s.childtermios();
            ASSERT_TRUE(m);
            EXPECT_FALSE(m->c_lflag & (ECHO | ICANON | ISIG)) << "raw again";
            EXPECT_TRUE(s.altscreen());
            EXPECT_FALSE(s.cursorvisible());
            s.send("q");
            EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
            restored(s);
            plainafter(s);
        }
    }
}

TEST_F(TerminalSignals, EndsAndStopsEvenWhenTheTerminalTakesNothing)
{
    // A terminal that stops reading (a stalled remote connection, a frozen
    // window): writes to it block once its buffer is full. A key still
    // reaches the program, and is read while it waits to write.
    enum class way { term, stop, ctrlc };
    for (way w : {way::term, way::stop, way::ctrlc}) {
        SCOPED_TRACE(w == way::term ? "SIGTERM" : w == way::stop ? "SIGTSTP" : "Ctrl-C");
        // Every cell written at each phase, 100 kB a frame: where erasing
        // paints the background, frames are too small to fill the buffer.
        ptyterm::options o = options(200, 500);
        o.env.push_back({"TERM", "screen"});
        session s(o);
        ASSERT_NO_FATAL_FAILURE(flashing(s));
        // From here on nothing is read until the ending has had its effect.
        std::this_thread::sleep_for(500ms);
        const auto sent = ptyterm::clock::now();
        if (w == way::ctrlc)
            s.send("\x03");
        else
            s.signal(w == way::term ? SIGTERM : SIGTSTP);
        bool done = false;
        while (!done && ptyterm::clock::now() - sent < 5s) {
            std::this_thread::sleep_for(2ms);
            done = w == way::stop ? procstate(s.pid()) == 'T' : ended(s.pid());
        }
        EXPECT_TRUE(done) << (w == way::stop ? "not stopped" : "not ended");
        // Generous: a frame's write does not hold it up.
        EXPECT_LT(ptyterm::clock::now() - sent, 250ms);
        if (w == way::stop) {
            drain(s, 500ms);
            s.signal(SIGCONT);
            EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 20s));
            s.send("q");
            EXPECT_EQ(s.waitexit(20s), exitstatus::exited(0));
        } else {
            EXPECT_EQ(s.waitexit(20s), w == way::term ? exitstatus::killed(SIGTERM) : exitstatus::exited(130));
        }
        restored(s);
    }
}

TEST_F(TerminalSignals, WindowChangeWithoutAResizeChangesNothing)
{
    for (state at : {state::title, state::flashing}) {
        SCOPED_TRACE(name(SIGWINCH, at));
        session s(options());
        ASSERT_NO_FATAL_FAILURE(start(s, at));
        s.signal(SIGWINCH);
        if (at == state::title) {
            drain(s, 200ms);
            EXPECT_FALSE(s.exitstatus());
            ASSERT_NO_FATAL_FAILURE(flashing(s));
        } else {
            EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, black); }, 10s));
            EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
        }
        s.send("q");
        EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
        restored(s);
    }
}

}  // namespace
