// The terminal edition end to end: build/flarix under a pseudo-terminal whose
// screen is kept by libvterm.
#include "support/files.h"
#include "support/restored.h"
#include "support/helpscreen.h"
#include "support/helptext.h"
#include "support/ptyterm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace std::chrono_literals;
using ptyterm::ExitStatus;
using ptyterm::Rgb;

namespace {

// Runs the built program in a pseudo-terminal of 25 rows by 80 columns, one session per case. A
// test adjusts the options, starts the session, waits for text or a uniform colour, sends keys or
// signals, then checks the exit status and that the terminal is as it was. The temporary folder
// holds redirected output and stands in as a working directory with no driver file or a bad one.
class terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/flarix-term-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        tmp = templ;
    }
    void TearDown() override { removetree(tmp); }

    ptyterm::Options options(bool truecolor = true)
    {
        ptyterm::Options o;
        o.argv = {FLARIX_BINARY};
        // The program looks for EGAVGA.BGI in its working directory; the driver tests point this
        // at the temporary folder to make that fail.
        o.cwd = BUILD_DIR;
        o.rows = 25;
        o.cols = 80;
        // Without this variable the program falls back to the sixteen indexed colours.
        if (truecolor)
            o.env.push_back({"COLORTERM", "truecolor"});
        // SDL's dummy driver needs no sound hardware.
        o.env.push_back({"SDL_AUDIODRIVER", "dummy"});
        return o;
    }

    // True only when the whole screen has one background that was set explicitly. A cleared screen
    // in the terminal's default colour does not pass for a black phase, even if that default is
    // black.
    static bool uniform(const ptyterm::Session& s, Rgb want)
    {
        auto bg = s.uniform_background();
        return bg && !bg->is_default && bg->rgb == want;
    }

    // Starts flashing and waits for the first white phase.
    void flashing(ptyterm::Session& s, Rgb lit = {255, 255, 255})
    {
        ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
        s.send(" ");
        ASSERT_TRUE(s.wait_for([&](const ptyterm::Session& t) { return uniform(t, lit); }, 5s));
    }

    static void restored(const ptyterm::Session& s) { expectrestored(s); }

    std::string tmp;
};

TEST_F(terminal, helpscreenthenqatthetitle)
{
    for (const char* q : {"q", "Q"}) {
        SCOPED_TRACE(q);
        ptyterm::Session s(options());
        ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
        EXPECT_TRUE(showshelp(s));
        s.send(q);
        EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
        // Rows count from 0, so this is the 24th of 25. The help text is still on the screen after
        // the exit.
        EXPECT_EQ(s.row_text(23), "Press a key to begin.");
        restored(s);
    }
}

TEST_F(terminal, redirectedoutputholdsonlythetext)
{
    auto o = options();
    o.stdout_path = tmp + "/out.txt";
    o.stdin_path = "/dev/null";
    ptyterm::Session s(o);
    // The help text goes to the file, so the clear-screen sequence is what shows on the terminal
    // that the program is up.
    ASSERT_TRUE(s.wait_for([](const ptyterm::Session& t) { return t.output().find("\x1b[2J") != std::string::npos; }, 5s));
    s.send("q");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
    EXPECT_EQ(slurp(tmp + "/out.txt"), crlf(helptext));
}

TEST_F(terminal, driverfilemissing)
{
    auto o = options();
    o.cwd = tmp;
    o.stdout_path = tmp + "/out.txt";
    ptyterm::Session s(o);
    ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
    s.send("x");
    // On the terminal too, whatever standard output is.
    EXPECT_TRUE(s.wait_for_text("Press any key to halt:", 5s));
    // The prompt ends without a newline, so the error message follows it on the same row.
    EXPECT_EQ(s.row_text(23), "Press a key to begin.Graphics error: Device driver file not found (EGAVGA.BGI)");
    // The program must still be running here, waiting for the key sent next.
    EXPECT_FALSE(s.exit_status());
    s.send("k");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(1));
    // The file gets the error and the halt prompt as well as the help text, with line ends as CR
    // LF.
    EXPECT_EQ(slurp(tmp + "/out.txt"),
              crlf(helptext + "Graphics error: Device driver file not found (EGAVGA.BGI)\nPress any key to halt:"));
    restored(s);
}

TEST_F(terminal, driverfailuresonthescreen)
{
    struct {
        const char* name;
        std::string make;
        const char* message;
    } cases[] = {
        {"missing", "true", "Device driver file not found (EGAVGA.BGI)"},
        {"empty", "touch EGAVGA.BGI", "Invalid device driver file (EGAVGA.BGI)"},
        {"a folder", "mkdir EGAVGA.BGI", "Invalid device driver file (EGAVGA.BGI)"},
        {"a fifo", "mkfifo EGAVGA.BGI", "Invalid device driver file (EGAVGA.BGI)"},
        {"not ours", "head -c 64 /dev/urandom > EGAVGA.BGI", "Invalid device driver file (EGAVGA.BGI)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an emptied folder. The && chain keeps the make command from
        // running elsewhere if cd fails, and any failed step makes the status nonzero. The star
        // stands outside the quotes so that the shell expands it.
        ASSERT_EQ(std::system(("rm -rf '" + tmp + "'/* && cd '" + tmp + "' && " + c.make).c_str()), 0);
        auto o = options();
        o.cwd = tmp;
        ptyterm::Session s(o);
        ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
        s.send(" ");
        // Also catches a hang: opening a fifo for reading blocks while it has no writer, and then
        // this text would not appear in time.
        ASSERT_TRUE(s.wait_for_text("Press any key to halt:", 5s));
        EXPECT_EQ(s.row_text(23), std::string("Press a key to begin.Graphics error: ") + c.message);
        EXPECT_EQ(s.row_text(24), "Press any key to halt:");
        // The driver is checked before the program switches to the alternate screen, so the
        // message lands below the help text.
        EXPECT_FALSE(s.alt_screen());
        // Down arrow: a key that arrives as several bytes halts the program like any other.
        s.send("\x1b[B");
        EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(1));
        restored(s);
    }
}

TEST_F(terminal, phasesshowthechosencolours)
{
    ptyterm::Session s(options());
    flashing(s);
    EXPECT_TRUE(s.alt_screen());
    EXPECT_FALSE(s.cursor_visible());
    ASSERT_TRUE(s.wait_for([](const ptyterm::Session& t) { return uniform(t, {0, 0, 0}); }, 2s));
    // Each step starts from the colour the one before it left, beginning at 15. Going either way
    // skips 0, which is the black of the dark phases.
    struct {
        const char* keys;
        Rgb lit;
    } steps[] = {
        {"x", {0x00, 0x00, 0xAA}},   // 15 wraps to 1, blue
        {"X", {0x00, 0xAA, 0x00}},   // 2, green
        {"zz", {0xFF, 0xFF, 0xFF}},  // back through 1 to 15
        {"z", {0xFF, 0xFF, 0x55}},   // 14, yellow
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        s.send(step.keys);
        // The wait lets dark phases, and a lit one still in the old colour, go by until the new
        // colour fills the screen.
        EXPECT_TRUE(s.wait_for([&](const ptyterm::Session& t) { return uniform(t, step.lit); }, 3s));
    }
    s.send("Q");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
    restored(s);
}

TEST_F(terminal, sixteencolourterminalsgettheansiorder)
{
    ptyterm::Session s(options(false));
    ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
    s.send(" ");
    // Builds a predicate for one palette index. The inner lambda copies the index, since the
    // parameter is gone by the time the predicate runs.
    auto lit = [](int index) {
        return [index](const ptyterm::Session& t) {
            auto bg = t.uniform_background();
            return bg && bg->index == index;
        };
    };
    EXPECT_TRUE(s.wait_for(lit(15), 3s));  // bright white
    EXPECT_TRUE(s.wait_for(lit(0), 3s));
    // From 15 this wraps to PC colour 1; the three below then lead to 4. The PC has blue in bit 0
    // and red in bit 2, ANSI the other way round, so 1 becomes 4 and 4 becomes 1.
    s.send("x");
    EXPECT_TRUE(s.wait_for(lit(4), 3s));  // the PC's blue is ANSI 4
    s.send("xxx");
    EXPECT_TRUE(s.wait_for(lit(1), 3s));  // the PC's red is ANSI 1
    s.send("q");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
}

TEST_F(terminal, resizedterminalisfilledwhole)
{
    ptyterm::Session s(options());
    flashing(s);
    s.resize(40, 132);
    // The cells added by the resize count too: one left unpainted would keep the screen from being
    // uniform.
    EXPECT_TRUE(s.wait_for([](const ptyterm::Session& t) { return uniform(t, {255, 255, 255}); }, 3s));
    s.resize(1, 1);
    EXPECT_TRUE(s.wait_for([](const ptyterm::Session& t) { return uniform(t, {255, 255, 255}); }, 3s));
    s.send("q");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
}

TEST_F(terminal, ctrlc)
{
    ptyterm::Session s(options());
    ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
    s.send("\x03");  // at the title, an ordinary key
    ASSERT_TRUE(s.wait_for([](const ptyterm::Session& t) { return uniform(t, {255, 255, 255}); }, 5s));
    // While flashing, the same byte ends the program, with 128 + 2 for SIGINT as a shell would
    // report it.
    s.send("\x03");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(130));
    restored(s);
}

TEST_F(terminal, signalsendtheprogramasthesignalwould)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (bool atflashing : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (atflashing ? " while flashing" : " at the title"));
            ptyterm::Session s(options());
            if (atflashing)
                flashing(s);
            else
                ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
            s.signal(sig);
            // Death by the signal itself, not an exit with 128 plus its number. The terminal must
            // be put back all the same, so the program has to clean up before it dies.
            EXPECT_EQ(s.wait_exit(5s), ExitStatus::killed(sig));
            restored(s);
        }
    }
}

TEST_F(terminal, keysfromtheterminalwhateverstandardinputis)
{
    auto o = options();
    // Standard input is at its end from the start, so both keys can only come from the terminal.
    o.stdin_path = "/dev/null";
    ptyterm::Session s(o);
    flashing(s);
    s.send("q");
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
}

TEST_F(terminal, nocontrollingterminal)
{
    auto o = options();
    // With no terminal to read keys from, the program gives up before it writes the help text, so
    // standard output stays empty.
    o.controlling_terminal = false;
    ptyterm::Session s(o);
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(1));
    EXPECT_EQ(s.captured_stdout(), "");
    EXPECT_NE(s.captured_stderr().find("no terminal"), std::string::npos) << s.captured_stderr();
    EXPECT_EQ(std::count(s.captured_stderr().begin(), s.captured_stderr().end(), '\n'), 1);
}

TEST_F(terminal, pagedownatthetitleflashesoncethenends)
{
    ptyterm::Session s(options());
    ASSERT_TRUE(s.wait_for_text("Press a key to begin.", 5s));
    s.send("\x1b[6~");
    // No key to quit is sent: the program has to end by itself.
    EXPECT_EQ(s.wait_exit(5s), ExitStatus::exited(0));
    // The lit phase may be over before a wait could see it, so the recorded output is searched
    // after the exit. This proves at least one lit phase and does not count them.
    EXPECT_NE(s.output().find("48;2;255;255;255m"), std::string::npos);
    restored(s);
}

}  // namespace
