/*
 * Runs small shell scripts and programs under the terminal harness and checks what a session
 * reports about them: screen text, colours, titles, modes, exit status and captured streams. A
 * test builds options with program or shell, starts a session, waits for a text, a condition or
 * the exit, and then reads the state, since output arrives at its own pace. Scripts that have to
 * be looked at midway stop at a read until the test sends a carriage return. Guard classes put
 * back the environment and descriptors they change, because all tests may share one process.
 */
#include "support/ptyterm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ptyterm::background;
using ptyterm::clock;
using ptyterm::exitstatus;
using ptyterm::options;
using ptyterm::pos;
using ptyterm::session;
using ptyterm::titlechange;

// Generous: CI may have two busy cores.
constexpr auto deadline = 10s;

options program(std::vector<std::string> argv)
{
    // From here on the name means the variable, not the type. The tests below that declare their
    // options this way hide the type name in the same manner.
    options options;
    options.argv = std::move(argv);
    return options;
}

options shell(const std::string& script) { return program({"/bin/sh", "-c", script}); }

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so the tests
// compare against text that is not empty.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X characters in place, so it needs a string
        // it may modify; path_ is set once that has succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "ptyterm-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before setenv, which may change or free the storage getenv
        // points to. name_ keeps the pointer alone, so the name must outlive the object, as the
        // literals used here do.
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        // A variable that was not set before is removed again, not left empty, since programs can
        // tell the two apart.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PtyTerm, ShowsTextAndCursor)
{
    // Cooked mode turns each \n into CR LF. The wide CJK characters take two
    // cells each and must come back once.
    session s(shell(R"(printf 'hello\n  two  words  \n\303\251\342\202\254\346\227\245\346\234\254x\nab')"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(s.rowtext(0), "hello");
    EXPECT_EQ(s.rowtext(1), "  two  words");
    EXPECT_EQ(s.rowtext(2), "é€日本x");
    EXPECT_EQ(s.rowtext(3), "ab");
    EXPECT_EQ(s.rowtext(23), "");
    EXPECT_EQ(s.cursor(), (pos{3, 2}));
    // The screen has 24 rows joined by line feeds with none after the last: four rows of text,
    // then twenty empty ones, each adding one separator. Trailing blanks of a row are dropped, as
    // in the second one.
    EXPECT_EQ(s.screentext(), "hello\n  two  words\né€日本x\nab" + std::string(20, '\n'));
    EXPECT_THROW(s.rowtext(24), std::out_of_range);
}

TEST(PtyTerm, KeepsWhatTheProgramWroteJustBeforeExiting)
{
    session s(shell("seq 1 3000"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    // The line feed after 3000 leaves the cursor on the last row, 23, so the final two numbers
    // stand on rows 21 and 22.
    EXPECT_EQ(s.rowtext(21), "2999");
    EXPECT_EQ(s.rowtext(22), "3000");
    const std::string out = s.output();
    EXPECT_EQ(out.substr(out.size() - 12), "2999\r\n3000\r\n");
}

TEST(PtyTerm, SentKeysReachTheProgram)
{
    session s(shell(R"(read x; echo "got $x")"));
    // In cooked mode the terminal turns the carriage return into the line feed that read waits
    // for. Keys sent before the shell is reading wait in the terminal.
    s.send("hello\r");
    ASSERT_TRUE(s.waitfortext("got hello", deadline)) << s.screentext();
    EXPECT_EQ(s.rowtext(0), "hello");  // the terminal's echo
    EXPECT_EQ(s.waitexit(deadline), exitstatus::exited(0));
}

TEST(PtyTerm, SendingMuchToAProgramThatWritesItBackDoesNotStall)
{
    // Neither side reads while it writes unless the harness keeps pumping:
    // the child blocks on a full pty and stops taking input.
    session s(shell("stty raw -echo; echo ready; head -c 50000; echo; echo END"));
    // Sending starts after stty has taken effect. Before that the terminal would echo the keys and
    // limit the length of a line, and the count of exactly 50000 below would not hold.
    ASSERT_TRUE(s.waitfortext("ready", deadline));
    s.send(std::string(50000, 'x'));
    ASSERT_TRUE(s.waitfortext("END", deadline));
    const std::string out = s.output();
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 50000);
}

TEST(PtyTerm, TerminalAnswersTheProgramsQueries)
{
    // Primary device attributes: libvterm answers ESC [ ? 1 ; 2 c.
    session s(shell(R"(stty raw -echo; printf '\033[c'; r=$(head -c 7 | tr '\033' E); stty sane; echo "reply=$r")"));
    ASSERT_TRUE(s.waitfortext("reply=E[?1;2c", deadline)) << s.screentext();
}

TEST(PtyTerm, TracksAltScreenCursorVisibilityAndSynchronizedUpdate)
{
    // Each step prints its text after the mode changes, so once "ALT" is on the screen the modes
    // before it have been applied too.
    session s(shell(R"(printf main; read x; printf '\033[?1049h\033[?25l\033[?2026hALT'; read x; printf '\033[?2026l\033[?1049l\033[?25h'; read x)"));
    ASSERT_TRUE(s.waitfortext("main", deadline));
    EXPECT_FALSE(s.altscreen());
    EXPECT_TRUE(s.cursorvisible());
    EXPECT_FALSE(s.synchronizedupdate());

    s.send("\r");
    ASSERT_TRUE(s.waitfortext("ALT", deadline));
    EXPECT_TRUE(s.altscreen());
    EXPECT_FALSE(s.cursorvisible());
    EXPECT_TRUE(s.synchronizedupdate());

    s.send("\r");
    // Waits for the state itself, because leaving the alternate screen prints no new text to wait
    // for.
    ASSERT_TRUE(s.waitfor([](const session& t) { return !t.altscreen(); }, deadline));
    EXPECT_TRUE(s.cursorvisible());
    EXPECT_FALSE(s.synchronizedupdate());
    EXPECT_EQ(s.rowtext(0), "main");
}

TEST(PtyTerm, FollowsTheTitleAndItsStack)
{
    // Sets "first", saves it, then sets "second": three changes. One title ends with BEL and the
    // other with ESC and a backslash, so both endings are covered. The later sequence takes the
    // saved title off the stack again.
    session s(shell(R"(printf '\033]2;first\007\033[22;0t\033]0;second\033\\x'; read x; printf '\033[23;0ty'; read x)"));
    ASSERT_TRUE(s.waitfortext("x", deadline));
    EXPECT_EQ(s.title(), "second");
    EXPECT_EQ(s.savedtitles(), 1u);
    ASSERT_EQ(s.titlechanges().size(), 3u);
    EXPECT_EQ(s.titlechanges()[1].kind, titlechange::save);
    EXPECT_EQ(s.titlechanges()[1].title, "first");
    s.send("\r");
    ASSERT_TRUE(s.waitfortext("y", deadline));
    EXPECT_EQ(s.title(), "first");
    EXPECT_EQ(s.savedtitles(), 0u);
    EXPECT_EQ(s.titlechanges().back().kind, titlechange::restore);
    // A change's offset is the position in the output just past its sequence: x is the byte that
    // directly follows the one setting "second".
    EXPECT_EQ(s.titlechanges()[2].offset, s.output().find('x'));
}

struct BackgroundCase {
    const char* sgr;
    // In order: the RGB value, whether it is the terminal's default background, and the palette
    // index where one was chosen. "104" is bright blue, index 8 + 4 = 12; a direct RGB colour has
    // no index.
    background expected;
};

class BackgroundFill : public testing::TestWithParam<BackgroundCase> {};

TEST_P(BackgroundFill, ReadsBackTheFillColour)
{
    // Erasing paints with the pen's background, as flashing terminals rely on.
    session s(shell(std::string(R"(printf '\033[)") + GetParam().sgr + R"(m\033[2J')"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    // The last cell is one the script never writes to, so its colour can come from the erase
    // alone.
    EXPECT_EQ(s.background(23, 79), GetParam().expected);
    EXPECT_EQ(s.uniformbackground(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    PtyTerm, BackgroundFill,
    testing::Values(
        BackgroundCase{"48;2;12;34;56", {{12, 34, 56}, false, std::nullopt}},
        // Same RGB as the default background, yet chosen explicitly.
        BackgroundCase{"48;2;0;0;0", {{0, 0, 0}, false, std::nullopt}},
        BackgroundCase{"44", {{0, 0, 224}, false, 4}},
        BackgroundCase{"104", {{64, 64, 255}, false, 12}},
        BackgroundCase{"48;5;196", {{255, 0, 0}, false, 196}},
        BackgroundCase{"44;49", {{0, 0, 0}, true, std::nullopt}}));

class OddCell : public testing::TestWithParam<pos> {};

TEST_P(OddCell, BreaksUniformity)
{
    const pos odd = GetParam();
    // Cursor positions in the sequence count from 1, so pos{23, 79} becomes 24;80. The screen is
    // filled with blue, colour 4, and a single blank is then painted red, colour 1, which is
    // enough to make the screen non-uniform.
    session s(shell("printf '\\033[44m\\033[2J\\033[" + std::to_string(odd.row + 1) + ";" +
                    std::to_string(odd.col + 1) + "H\\033[41m \\033[H'"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(s.background(odd.row, odd.col).index, 1);
    // The neighbour to the left must still be blue; column 0 has none, so column 1 is taken there.
    EXPECT_EQ(s.background(odd.row, odd.col == 0 ? 1 : odd.col - 1).index, 4);
    EXPECT_EQ(s.uniformbackground(), std::nullopt);
}

// The first and last cells, one in the middle and the start of the last row, so that a scan
// stopping one row or column short would be noticed.
INSTANTIATE_TEST_SUITE_P(PtyTerm, OddCell,
                         testing::Values(pos{0, 0}, pos{12, 40}, pos{23, 0}, pos{23, 79}));

TEST(PtyTerm, ObserverSeesEachFrameButNotOpenSynchronizedUpdates)
{
    // Two frames in one write; then a frame whose opening sequence is split
    // across writes and which is half drawn (non-uniform) while it is open;
    // then a non-uniform screen outside any synchronized update.
    session s(shell(R"(
        printf '\033[?2026h\033[48;2;255;0;0m\033[2J\033[?2026l\033[?2026h\033[48;2;0;255;0m\033[2J\033[?2026l'
        sleep 0.2; printf '\033[?20'
        sleep 0.2; printf '26h\033[0m\033[2JX'
        sleep 0.2; printf '\033[44m\033[2J\033[?2026l'
        sleep 0.2; printf '\033[0mY')"));
    std::vector<std::optional<background>> seen;
    std::vector<clock::time_point> times;
    s.setbackgroundobserver([&](const std::optional<background>& bg, clock::time_point time) {
        seen.push_back(bg);
        times.push_back(time);
    });
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));

    // One entry for each finished frame, and an empty one for the Y drawn on blue. The write
    // holding half a sequence adds nothing, nor does the half-drawn frame with the X.
    const std::vector<std::optional<background>> expected{
        background{{255, 0, 0}, false, std::nullopt},
        background{{0, 255, 0}, false, std::nullopt},
        background{{0, 0, 224}, false, 4},
        std::nullopt,
    };
    EXPECT_EQ(seen, expected);

    std::vector<clock::time_point> chunk_times;
    for (const auto& chunk : s.chunks())
        chunk_times.push_back(chunk.time);
    EXPECT_TRUE(std::is_sorted(chunk_times.begin(), chunk_times.end()));
    // An observation carries the arrival time of the chunk that caused it, so two frames drawn
    // from one chunk share the same time.
    for (auto time : times)
        EXPECT_NE(std::find(chunk_times.begin(), chunk_times.end(), time), chunk_times.end());
}

struct ExitCase {
    const char* script;
    exitstatus expected;
};

class Exit : public testing::TestWithParam<ExitCase> {};

TEST_P(Exit, IsReported)
{
    session s(shell(GetParam().script));
    EXPECT_EQ(s.waitexit(deadline), GetParam().expected);
    // The status can still be read after the wait that first returned it.
    EXPECT_EQ(s.exitstatus(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PtyTerm, Exit,
                         testing::Values(ExitCase{"exit 0", exitstatus::exited(0)},
                                         ExitCase{"exit 3", exitstatus::exited(3)},
                                         ExitCase{"kill -TERM $$", exitstatus::killed(SIGTERM)}));

TEST(PtyTerm, SignalReachesTheProgramEvenWhenThisProcessIgnoresIt)
{
    // An ignored signal stays ignored across exec, so sleep would outlive SIGINT unless the
    // session restores the default in the child. The old handler comes back when the test leaves
    // its scope.
    struct IgnoreSigint {
        IgnoreSigint() { old = std::signal(SIGINT, SIG_IGN); }
        ~IgnoreSigint() { std::signal(SIGINT, old); }
        void (*old)(int);
    } ignore;
    session s(program({"sleep", "30"}));
    // A wait that runs out returns no status, which shows here that sleep is still running before
    // the signal goes out.
    EXPECT_EQ(s.waitexit(200ms), std::nullopt);
    s.signal(SIGINT);
    EXPECT_EQ(s.waitexit(deadline), exitstatus::killed(SIGINT));
}

TEST(PtyTerm, DestructorKillsAndReapsTheProgram)
{
    pid_t pid;
    {
        session s(program({"sleep", "30"}));
        pid = s.pid();
    }
    // A zombie would still accept signal 0.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

bool process_gone(pid_t pid)
{
    // Our own children are reaped by the harness; an orphan may stay a
    // zombie if nothing reaps orphans here.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The command name in parentheses may itself hold spaces or parentheses, so the state letter
    // is found from the last one: in "12 (sleep) Z 1" it stands two characters after it.
    return line.compare(line.rfind(')') + 2, 1, "Z") == 0;
}

TEST(PtyTerm, LeftOverProcessHoldingThePipesDiesWithTheSession)
{
    // Without a terminal nothing hangs the left-over process up when the
    // child exits.
    options options = shell("sleep 60 & echo $!");
    options.controllingterminal = false;
    pid_t left_over = 0;
    {
        session s(options);
        // The background sleep still holds the output pipes open here, so this wait has to end on
        // the shell's exit and not on the end of its output.
        ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
        left_over = std::stoi(s.capturedstdout());
        EXPECT_FALSE(process_gone(left_over));
    }
    // Polls, because a killed process may take a moment to disappear after the session has gone.
    const auto end = clock::now() + deadline;
    while (!process_gone(left_over) && clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(left_over));
}

TEST(PtyTerm, WaitingGivesUpOnceNothingCanChange)
{
    session s(shell("echo bye"));
    const auto start = clock::now();
    EXPECT_FALSE(s.waitfortext("never", 60s));
    // Half of the 60 seconds allowed: far more than echo needs, yet short enough to show that the
    // wait ended early.
    EXPECT_LT(clock::now() - start, 30s);
    EXPECT_EQ(s.rowtext(0), "bye");
}

TEST(PtyTerm, ResizeReachesTheProgram)
{
    // The trap is set before the first size is printed, so seeing "24 80" means the script is
    // ready for the resize. The sleeps are short because the shell runs a trap only once the
    // current command has ended.
    session s(shell("trap 'stty size' WINCH; stty size; while :; do sleep 0.1; done"));
    ASSERT_TRUE(s.waitfortext("24 80", deadline));
    s.resize(30, 100);
    EXPECT_EQ(s.rows(), 30);
    EXPECT_EQ(s.cols(), 100);
    EXPECT_TRUE(s.waitfortext("30 100", deadline)) << s.screentext();
}

struct ModesCase {
    const char* script;
    bool cooked;
};

class Modes : public testing::TestWithParam<ModesCase> {};

TEST_P(Modes, AreReadableAfterTheProgramExits)
{
    session s(shell(GetParam().script));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    const std::optional<termios> modes = s.childtermios();
    ASSERT_TRUE(modes);
    // Each flag is tested by itself, so that one left in the wrong state is not hidden by the
    // others.
    for (tcflag_t flag : {ECHO, ICANON, ISIG})
        EXPECT_EQ((modes->c_lflag & flag) != 0, GetParam().cooked) << "flag " << flag;
}

INSTANTIATE_TEST_SUITE_P(PtyTerm, Modes,
                         testing::Values(ModesCase{"true", true},
                                         ModesCase{"stty -echo -icanon -isig", false}));

struct EnvCase {
    // Changes to the inherited environment, applied in order: a value sets the variable, no value
    // removes it, and a later entry wins, so FOO set to bar and then removed ends up unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string expected;
};

class Environment : public testing::TestWithParam<EnvCase> {};

TEST_P(Environment, StartsFromTheInheritedOneWithoutTerminalHints)
{
    ScopedEnv colorterm("COLORTERM", "truecolor");
    ScopedEnv lines("LINES", "5");
    ScopedEnv keep("PTYTERM_KEPT", "yes");
    TempDir dir;
    // ${NAME-unset} prints "unset" for a variable that does not exist but nothing for an empty
    // one, so a variable that was merely emptied would be noticed.
    options options = shell(R"(echo "$TERM ${COLORTERM-unset} ${LINES-unset} ${PTYTERM_KEPT-unset} ${FOO-unset}"; basename "$PWD")");
    options.env = GetParam().env;
    options.cwd = dir.path().string();
    session s(options);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(s.rowtext(0), GetParam().expected);
    EXPECT_EQ(s.rowtext(1), dir.path().filename().string());
}

INSTANTIATE_TEST_SUITE_P(
    PtyTerm, Environment,
    testing::Values(EnvCase{{}, "xterm-256color unset unset yes unset"},
                    EnvCase{{{"COLORTERM", "24bit"}, {"TERM", "dumb"}, {"FOO", "bar"}},
                            "dumb 24bit unset yes bar"},
                    EnvCase{{{"FOO", "bar"}, {"PTYTERM_KEPT", std::nullopt}, {"FOO", std::nullopt}},
                            "xterm-256color unset unset unset unset"}));

class Redirect : public testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file(const char* name) const { return dir.path() / name; }
};

TEST_F(Redirect, StandardStreamsGoToFilesWhileThePtyStaysTheTerminal)
{
    // The first read meets the end of /dev/null and the plain echo goes to the file; the second
    // read and the last echo name /dev/tty and so still reach the session's terminal.
    options options = shell(R"(if read x; then echo line; else echo eof; fi; echo to-file; read y </dev/tty; echo "tty:$y" >/dev/tty)");
    options.stdinpath = "/dev/null";
    options.stdoutpath = file("out").string();
    session s(options);
    s.send("k\r");
    ASSERT_TRUE(s.waitfortext("tty:k", deadline)) << s.screentext();
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(read_file(file("out")), "eof\nto-file\n");
    EXPECT_EQ(s.screentext().find("to-file"), std::string::npos);
}

TEST_F(Redirect, DevTtyOpensOnlyWithAControllingTerminal)
{
    for (bool terminal : {true, false}) {
        // Tried in a subshell, because a redirection that fails on exec ends the shell it runs in,
        // and the outer one has to go on to print "none".
        options options = shell("if (exec </dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
        options.controllingterminal = terminal;
        options.stdoutpath = file("out").string();
        session s(options);
        ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
        EXPECT_EQ(read_file(file("out")), terminal ? "tty\n" : "none\n") << "terminal " << terminal;
    }
}

TEST_F(Redirect, WithoutTerminalOutputIsCapturedAndInputIsEmpty)
{
    // Fields 6 and 7 of /proc/PID/stat: the session, and the controlling
    // terminal (0 for none), whether or not this process has one to inherit.
    options options = shell(
        "if read x; then echo line; else echo eof; fi; cut -d' ' -f6,7 /proc/$$/stat; echo err >&2; exit 4");
    options.controllingterminal = false;
    session s(options);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(4));
    // The session number equals the child's own pid, so the child leads a new session, and the 0
    // says that this session has no terminal.
    EXPECT_EQ(s.capturedstdout(), "eof\n" + std::to_string(s.pid()) + " 0\n");
    EXPECT_EQ(s.capturedstderr(), "err\n");
    EXPECT_TRUE(s.chunks().empty());
    EXPECT_EQ(s.childtermios().has_value(), false);
    EXPECT_THROW(s.send("x"), std::logic_error);
}

TEST_F(Redirect, WithoutTerminalStreamsUseGivenFiles)
{
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the program starts.
    std::ofstream(file("in")) << "line1\n";
    options options = shell(R"(read x; echo "got $x"; echo err >&2)");
    options.controllingterminal = false;
    options.stdinpath = file("in").string();
    options.stdoutpath = file("out").string();
    options.stderrpath = file("err").string();
    session s(options);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(read_file(file("out")), "got line1\n");
    EXPECT_EQ(read_file(file("err")), "err\n");
    EXPECT_EQ(s.capturedstdout(), "");
}

struct StartFailure {
    ptyterm::options how;
    const char* step;
};

class Start : public testing::TestWithParam<StartFailure> {};

TEST_P(Start, FailureThrowsNamingTheStep)
{
    try {
        session s(GetParam().how);
        // Reached when the constructor did not throw; FAIL records that and leaves the test.
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(GetParam().step), std::string::npos) << e.what();
    }
}

std::vector<StartFailure> start_failures()
{
    // A name without a slash is looked up in PATH, unlike the full path in the first case below;
    // both must be reported as a failed exec.
    options not_in_path = program({"ptyterm-no-such-program"});
    not_in_path.controllingterminal = false;
    options bad_cwd = program({"true"});
    bad_cwd.cwd = "/nonexistent";
    options bad_stdin = program({"true"});
    bad_stdin.controllingterminal = false;
    bad_stdin.stdinpath = "/nonexistent/in";
    options bad_stdout = program({"true"});
    bad_stdout.stdoutpath = "/nonexistent/out";
    return {{program({"/nonexistent/prog"}), "exec"},
            {not_in_path, "exec"},
            {bad_cwd, "chdir"},
            {bad_stdin, "open stdin"},
            {bad_stdout, "open stdout"}};
}

INSTANTIATE_TEST_SUITE_P(PtyTerm, Start, testing::ValuesIn(start_failures()));

TEST(PtyTerm, ProgramInheritsNoOtherDescriptors)
{
    int fds[2];
    // A plain pipe is not marked close-on-exec, so the child would inherit both ends unless the
    // session closes them.
    ASSERT_EQ(::pipe(fds), 0);
    session s(shell("[ -e /proc/$$/fd/" + std::to_string(fds[1]) + " ] && echo leaked || echo clean"));
    // Kept in a variable so that the pipe is closed before the assertion, which may leave the test
    // early.
    const auto status = s.waitexit(deadline);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_EQ(status, exitstatus::exited(0));
    EXPECT_EQ(s.rowtext(0), "clean");
}

// New descriptors then land on 0, 1 and 2, where the child puts its own
// standard streams.
class StandardDescriptorsClosed {
public:
    StandardDescriptorsClosed()
    {
        for (int fd = 0; fd < 3; ++fd) {
            // The copy goes to 10 or above, clear of the three numbers being emptied, and is
            // closed on exec so that the child does not get it. A descriptor that was not open
            // gives -1, which the destructor skips.
            saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
            ::close(fd);
        }
    }
    ~StandardDescriptorsClosed()
    {
        for (int fd = 0; fd < 3; ++fd) {
            if (saved_[fd] >= 0) {
                ::dup2(saved_[fd], fd);
                ::close(saved_[fd]);
            }
        }
    }

private:
    int saved_[3];
};

TEST(PtyTerm, WorksWhenThisProcessHasNoStandardDescriptors)
{
    // Nothing may be printed while they are closed, so results are kept for later.
    std::vector<std::string> exec_failures;
    std::optional<exitstatus> pty_status, pipe_status, file_status;
    std::string pty_text, pipe_text;
    TempDir dir;
    const std::string out = (dir.path() / "out").string();
    {
        // Declared first in the block and so destroyed last: the sessions have ended before the
        // standard descriptors come back.
        StandardDescriptorsClosed closed;
        for (bool terminal : {true, false}) {
            // The failed exec has to be reported with and without a terminal even though the
            // session's own descriptors may now be numbered 0 to 2; two messages are expected
            // below.
            options missing = program({"/nonexistent/prog"});
            missing.controllingterminal = terminal;
            try {
                session s(missing);
            } catch (const std::system_error& e) {
                exec_failures.push_back(e.what());
            }
        }
        session pty(shell("echo on-pty"));
        pty_status = pty.waitexit(deadline);
        pty_text = pty.rowtext(0);
        options no_tty = shell("echo on-pipe");
        no_tty.controllingterminal = false;
        session pipe(no_tty);
        pipe_status = pipe.waitexit(deadline);
        pipe_text = pipe.capturedstdout();
        options to_file = shell("echo in-file; echo err >&2");
        to_file.controllingterminal = false;
        to_file.stdoutpath = out;
        to_file.stderrpath = out + ".err";
        session file(to_file);
        file_status = file.waitexit(deadline);
    }
    EXPECT_EQ(exec_failures.size(), 2u);
    EXPECT_EQ(pty_status, exitstatus::exited(0));
    EXPECT_EQ(pty_text, "on-pty");
    EXPECT_EQ(pipe_status, exitstatus::exited(0));
    EXPECT_EQ(pipe_text, "on-pipe\n");
    EXPECT_EQ(file_status, exitstatus::exited(0));
    EXPECT_EQ(read_file(out), "in-file\n");
    EXPECT_EQ(read_file(out + ".err"), "err\n");
}

TEST(PtyTerm, RejectsOptionsThatCannotStart)
{
    // Empty argv and zero rows are refused as bad arguments, unlike the system errors of the start
    // failures above.
    EXPECT_THROW(session(options{}), std::invalid_argument);
    options tiny = program({"true"});
    tiny.rows = 0;
    EXPECT_THROW(session{tiny}, std::invalid_argument);
}

}  // namespace
