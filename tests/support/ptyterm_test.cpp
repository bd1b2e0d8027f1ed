// The pty harness: what it shows and tracks of the screen, how it starts,
// feeds, watches, signals and ends the programs it runs.
#include "support/cases.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/ptyterm.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <tuple>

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

// The rest keeps the defaults: a 24 by 80 pty, the inherited environment and the current
// directory. Tests change fields of the returned value before starting a session from it.
options command(std::vector<std::string> argv)
{
    options how;
    how.argv = std::move(argv);
    return how;
}

// The script travels as a single argument, so it needs no quoting on the way to sh. Tests write it
// as a raw string where it holds backslashes, so that the child's printf and not the C++ compiler
// turns \033 into ESC.
options shell(const std::string& script) { return command({"/bin/sh", "-c", script}); }

// A variable of this process's environment, set for a while.
class scopedenv {
public:
    scopedenv(const char* name, const char* value) : name(name)
    {
        // Copied into a string before the call to setenv, which may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name))
            before = old;
        ::setenv(name, value, 1);
    }
    // A variable that was absent is unset again rather than left empty, since the two differ to a
    // script that uses ${NAME-unset}.
    ~scopedenv()
    {
        if (before)
            ::setenv(name, before->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Kept as a pointer and used again by the destructor, so the name must outlive this object;
    // string literals do.
    const char* name;
    // nullopt: the variable did not exist before.
    std::optional<std::string> before;
};

TEST(PtyTerm, ShowsTextAndCursor)
{
    // Cooked mode turns each \n into CR LF. The wide CJK characters take two
    // cells each and must come back once.
    session s(shell(R"(printf 'hello\n  two  words  \n\303\251\342\202\254\346\227\245\346\234\254x\nab')"));
    // waitexit also reads and delivers the remaining output, so the screen is final here and the
    // checks need no further waiting.
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(s.rowtext(0), "hello");
    EXPECT_EQ(s.rowtext(1), "  two  words");
    EXPECT_EQ(s.rowtext(2), "é€日本x");
    EXPECT_EQ(s.rowtext(3), "ab");
    EXPECT_EQ(s.rowtext(23), "");
    // Three newlines lead to row 3, and "ab" without a newline leaves the cursor in column 2.
    EXPECT_EQ(s.cursor(), (pos{3, 2}));
    // 24 rows are joined by 23 newlines: three between the four rows with text and 20 for the
    // blank rows below them.
    EXPECT_EQ(s.screentext(), "hello\n  two  words\né€日本x\nab" + std::string(20, '\n'));
    EXPECT_THROW(s.rowtext(24), std::out_of_range);
}

TEST(PtyTerm, KeepsWhatTheProgramWroteJustBeforeExiting)
{
    session s(shell("seq 1 3000"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    // The newline after 3000 scrolls once more and leaves the cursor on an empty row 23, so the
    // last two numbers stand on rows 21 and 22.
    EXPECT_EQ(s.rowtext(21), "2999");
    EXPECT_EQ(s.rowtext(22), "3000");
    const std::string out = s.output();
    // output() keeps the raw bytes, including what has scrolled off. Each of the two lines is four
    // digits and the CR LF made by cooked mode, 12 bytes together.
    EXPECT_EQ(out.substr(out.size() - 12), "2999\r\n3000\r\n");
}

TEST(PtyTerm, SentKeysReachTheProgram)
{
    session s(shell(R"(read x; echo "got $x")"));
    // This may be sent before the shell gets to its read: the terminal's line discipline holds the
    // line until then. It also turns the carriage return into the newline that ends the read.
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
    // "ready" comes after stty, so from here on raw mode is set. Sent earlier, the bytes could be
    // echoed and counted twice, or be held to the length limit of a cooked line.
    ASSERT_TRUE(s.waitfortext("ready", deadline));
    s.send(std::string(50000, 'x'));
    ASSERT_TRUE(s.waitfortext("END", deadline));
    const std::string out = s.output();
    // Exact, because echo is off and none of the script's own words contains an x.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 50000);
}

TEST(PtyTerm, TerminalAnswersTheProgramsQueries)
{
    // Primary device attributes: libvterm answers ESC [ ? 1 ; 2 c.
    session s(shell(R"(stty raw -echo; printf '\033[c'; r=$(head -c 7 | tr '\033' E); stty sane; echo "reply=$r")"));
    // The answer is 7 bytes long, which is what head waits for; in raw mode no newline is needed
    // to hand them over. tr makes the ESC printable so that the reply can be looked for on the
    // screen.
    ASSERT_TRUE(s.waitfortext("reply=E[?1;2c", deadline)) << s.screentext();
}

TEST(PtyTerm, LinkDelaysWhatTheProgramWrites)
{
    // The read keeps the program alive, so the text has to appear through the link's delay alone
    // and not through the handling of an exit.
    options how = shell("printf hello; read x");
    how.linkdelay = 300ms;
    // Taken before the program starts, so that the lower bounds below hold however long starting
    // takes.
    const auto start = clock::now();
    session s(how);
    // Long pumps, which must still wake when the bytes on the link fall due.
    while (s.rowtext(0).empty() && clock::now() - start < deadline)
        s.pump(deadline);
    const auto shown = clock::now() - start;
    EXPECT_EQ(s.rowtext(0), "hello");
    EXPECT_GE(shown, how.linkdelay);
    // A pump that slept its full 10 s instead of waking for the bytes in flight would miss this
    // bound of 5 s.
    EXPECT_LT(shown, deadline / 2);
    ASSERT_FALSE(s.chunks().empty());
    EXPECT_GE(s.chunks().front().time - start, how.linkdelay);
}

TEST(PtyTerm, WaitingAfterTheExitTakesWhatIsStillOnTheLink)
{
    // The program can be reaped while "bye" is still in flight. Neither kind of wait may take the
    // exit as the end of all changes until the link is empty.
    for (bool forexit : {true, false}) {
        options how = shell("printf bye");
        how.linkdelay = 300ms;
        session s(how);
        if (forexit)
            EXPECT_EQ(s.waitexit(deadline), exitstatus::exited(0));
        else
            EXPECT_TRUE(s.waitfortext("bye", deadline));
        EXPECT_EQ(s.rowtext(0), "bye") << "waiting for the exit " << forexit;
    }
}

TEST(PtyTerm, LinkDelaysKeysWithoutHoldingUpSend)
{
    options how = shell(R"(stty -echo; echo ready; read x; echo "got $x")");
    how.linkdelay = 500ms;
    session s(how);
    ASSERT_TRUE(s.waitfortext("ready", deadline));
    const auto sent = clock::now();
    s.send("k\r");
    // send returns although the key is not yet due at the program; the pumps inside the following
    // wait write it.
    EXPECT_LT(clock::now() - sent, how.linkdelay);
    ASSERT_TRUE(s.waitfortext("got k", deadline)) << s.screentext();
    // The key needs 500 ms to reach the program and its output another 500 ms to come back, so 1 s
    // at least.
    EXPECT_GE(clock::now() - sent, 2 * how.linkdelay);  // there and back
}

TEST(PtyTerm, KeysOvertakeALateAnswer)
{
    options how = shell(R"(stty raw -echo; printf '\033[c'; r=$(head -c 8 | tr '\033' E); stty sane; echo "reply=$r")");
    how.answerdelay = 500ms;
    session s(how);
    // Once the question shows up in output(), its answer is due 500 ms later, and a key sent now
    // goes out first. The script reads 8 bytes: the key and the 7 of the answer.
    ASSERT_TRUE(s.waitfor([](const session& t) { return t.output().find("\x1b[c") != std::string::npos; }, deadline));
    s.send("k");
    EXPECT_TRUE(s.waitfortext("reply=kE[?1;2c", deadline)) << s.screentext();
}

// A question the program asks and what the terminal answers.
struct question {
    const char* name;
    // Has no argv yet; asking() fills that in.
    options how;        // who answers it
    // Pasted between single quotes in a shell script, so it must not contain one itself.
    const char* ask;    // as printf's format
    // One character stands for one byte sent, so its size is also the number of bytes the program
    // has to read.
    std::string reply;  // ESC shown as E
};

std::vector<question> questions()
{
    options scripted;
    // Differs from the ESC [ ? 1 ; 2 c that libvterm gives, so the reply tells which of the two
    // answered.
    scripted.answers = {{"\x1b[c", "\x1b[?62c"}};
    options coloured;
    // Three different channel values, so that a swapped pair would show in the reply.
    coloured.defaultbackground = ptyterm::rgb{0x12, 0x34, 0x56};
    return {{"Libvterm", {}, R"(\033[c)", "E[?1;2c"},
            {"Scripted", scripted, R"(\033[c)", "E[?62c"},
            {"Background", coloured, R"(\033]11;?\033\\)", R"(E]11;rgb:12/34/56E\)"},
            {"TwoInOrder", {}, R"(\033[c\033[5n)", "E[?1;2cE[0n"}};
}

options asking(const question& q, const std::string& script)
{
    options how = q.how;
    how.argv = {"/bin/sh", "-c", script};
    // ArrivesAsLateAndInAsManyPiecesAsSent prints a row for the question's time and one for each
    // byte of the reply. The longest reply has 19 bytes and takes 20 rows, which must not scroll
    // because the test finds a byte by its row.
    how.rows = 30;
    return how;
}

struct delays {
    const char* name;
    // The link's delay counts once each way, the answer's once, and the gap once for each byte
    // that went before.
    std::chrono::milliseconds link, answer, bytegap;
};

class Answer : public testing::TestWithParam<std::tuple<question, delays>> {};

TEST_P(Answer, ArrivesAsLateAndInAsManyPiecesAsSent)
{
    // The program stamps the time before it asks and after each byte of the
    // answer it reads: byte i cannot come before the question has crossed
    // the link and the answer has been sent and crossed it back.
    const auto& [q, d] = GetParam();
    // Without -icanon, dd would not get a byte before a newline came, and without -echo the answer
    // would be printed between the stamps. Row 0 gets the time before asking; row i + 1 gets byte
    // i followed directly by its time.
    options how = asking(q, "stty -icanon -echo; date +%s%N; printf '" + std::string(q.ask) +
                                "'; i=0; while [ $i -lt " + std::to_string(q.reply.size()) +
                                " ]; do dd bs=1 count=1 2>/dev/null | tr '\\033' E; date +%s%N; i=$((i+1)); done");
    how.linkdelay = d.link;
    how.answerdelay = d.answer;
    how.answerbytegap = d.bytegap;
    session s(how);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0)) << s.screentext();
    const long long asked = std::stoll(s.rowtext(0));
    std::string reply;
    for (std::size_t i = 0; i < q.reply.size(); ++i) {
        const std::string row = s.rowtext(int(i) + 1);
        // The row must hold the byte and at least one digit after it, or stoll would throw instead
        // of the screen being shown.
        ASSERT_GT(row.size(), 1u) << s.screentext();
        reply += row[0];
        const std::chrono::nanoseconds arrived(std::stoll(row.substr(1)) - asked);
        // For byte 3 with delays of 100 ms on the link, 200 ms for the answer and a 40 ms gap: 2 *
        // 100 + 200 + 3 * 40 = 520 ms.
        const auto earliest = 2 * d.link + d.answer + int(i) * d.bytegap;
        // Wall-clock stamps: allow for the clock being slewed meanwhile.
        EXPECT_GE(arrived, earliest - 2ms) << "byte " << i;
        // Wide, because the script starts several processes for each byte it reads and the machine
        // may be busy.
        EXPECT_LT(arrived, earliest + 5s) << "byte " << i;
    }
    EXPECT_EQ(reply, q.reply);
}

// Runs each of the four questions with each of the four sets of delays, 16 tests in all.
INSTANTIATE_TEST_SUITE_P(PtyTerm, Answer,
                         testing::Combine(testing::ValuesIn(questions()),
                                          testing::Values(delays{"AtOnce", 0ms, 0ms, 0ms},
                                                          delays{"OverTheLink", 200ms, 0ms, 0ms},
                                                          delays{"Late", 0ms, 400ms, 0ms},
                                                          delays{"ByteByByteLateOverTheLink", 100ms, 200ms, 40ms})),
                         [](const testing::TestParamInfo<std::tuple<question, delays>>& info) {
                             // The parts are joined without a separator, as in LibvtermAtOnce,
                             // since GoogleTest takes no spaces or dashes in test names.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

class Silent : public testing::TestWithParam<question> {};

// With min 0 and time 10, a read that gets nothing returns empty after ten tenths of a second, so
// dd ends even when no answer comes. Line mode is then set again for the shell to read the key.
TEST_P(Silent, TerminalAnswersNothingYetKeysGetThrough)
{
    // The answer is waited for a second.
    const std::string script = "stty -icanon -echo min 0 time 10; printf '" + std::string(GetParam().ask) + "'; " +
                               R"(r=$(dd bs=64 count=1 2>/dev/null | tr '\033' E); echo "reply=$r"; )" +
                               R"(stty icanon; read x; echo "key=$x")";
    // The run with silent false is the control: it shows that the same script does receive the
    // answer, so the empty reply of the other run comes from the option.
    for (bool silent : {false, true}) {
        options how = asking(GetParam(), script);
        how.silent = silent;
        session s(how);
        ASSERT_TRUE(s.waitfortext("reply=", deadline)) << s.screentext();
        EXPECT_EQ(s.rowtext(0), "reply=" + (silent ? std::string() : GetParam().reply)) << "silent " << silent;
        s.send("k\r");
        EXPECT_TRUE(s.waitfortext("key=k", deadline)) << "silent " << silent << '\n' << s.screentext();
    }
}

INSTANTIATE_TEST_SUITE_P(PtyTerm, Silent, testing::ValuesIn(questions()), casename<question>);

TEST(PtyTerm, TracksAltScreenCursorVisibilityAndSynchronizedUpdate)
{
    // Each read stops the script at one state until the test has checked it and sends a carriage
    // return.
    session s(shell(R"(printf main; read x; printf '\033[?1049h\033[?25l\033[?2026hALT'; read x; printf '\033[?2026l\033[?1049l\033[?25h'; read x)"));
    ASSERT_TRUE(s.waitfortext("main", deadline));
    EXPECT_FALSE(s.altscreen());
    EXPECT_TRUE(s.cursorvisible());
    EXPECT_FALSE(s.synchronizedupdate());

    s.send("\r");
    // ALT is written after the three mode sequences, so once it is on the screen they have been
    // handled too.
    ASSERT_TRUE(s.waitfortext("ALT", deadline));
    EXPECT_TRUE(s.altscreen());
    EXPECT_FALSE(s.cursorvisible());
    EXPECT_TRUE(s.synchronizedupdate());

    s.send("\r");
    ASSERT_TRUE(s.waitfor([](const session& t) { return !t.altscreen(); }, deadline));
    EXPECT_TRUE(s.cursorvisible());
    EXPECT_FALSE(s.synchronizedupdate());
    // Leaving the alternate screen brings back the main one, with the text written before the
    // switch.
    EXPECT_EQ(s.rowtext(0), "main");
}

TEST(PtyTerm, FollowsTheTitleAndItsStack)
{
    // One title ends with BEL and the other with ESC \, so both terminators are covered. The x and
    // y follow the sequences, and seeing them means that the titles have been handled.
    session s(shell(R"(printf '\033]2;first\007\033[22;0t\033]0;second\033\\x'; read x; printf '\033[23;0ty'; read x)"));
    ASSERT_TRUE(s.waitfortext("x", deadline));
    EXPECT_EQ(s.title(), "second");
    EXPECT_EQ(s.savedtitles(), 1u);
    // Setting "first", saving it and setting "second". A save leaves the title as it is, so its
    // entry repeats "first".
    ASSERT_EQ(s.titlechanges().size(), 3u);
    EXPECT_EQ(s.titlechanges()[1].kind, titlechange::save);
    EXPECT_EQ(s.titlechanges()[1].title, "first");
    s.send("\r");
    ASSERT_TRUE(s.waitfortext("y", deadline));
    EXPECT_EQ(s.title(), "first");
    EXPECT_EQ(s.savedtitles(), 0u);
    EXPECT_EQ(s.titlechanges().back().kind, titlechange::restore);
    // The x directly follows the third sequence, so its index in the output equals the offset
    // where that sequence ended.
    EXPECT_EQ(s.titlechanges()[2].offset, s.output().find('x'));
}

struct backgroundcase {
    const char* name;
    // The parameters between ESC [ and the final m.
    const char* sgr;
    background expected;
};

class BackgroundFill : public testing::TestWithParam<backgroundcase> {};

TEST_P(BackgroundFill, ReadsBackTheFillColour)
{
    // Erasing paints with the pen's background, as flashing terminals rely on.
    session s(shell(std::string(R"(printf '\033[)") + GetParam().sgr + R"(m\033[2J')"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    // The bottom right cell of the default 24 by 80 screen. No text is written there, so its
    // colour can come only from the erase.
    EXPECT_EQ(s.background(23, 79), GetParam().expected);
    EXPECT_EQ(s.uniformbackground(), GetParam().expected);
}

// Palette colours keep their index next to the RGB they show: 44 selects 4 and 104 selects 8 + 4 =
// 12. Direct colours have no index, and 49 takes the earlier 44 back.
INSTANTIATE_TEST_SUITE_P(
    PtyTerm, BackgroundFill,
    testing::Values(
        backgroundcase{"Direct", "48;2;12;34;56", {{12, 34, 56}, false, std::nullopt}},
        // Same RGB as the default background, yet chosen explicitly.
        backgroundcase{"DirectBlack", "48;2;0;0;0", {{0, 0, 0}, false, std::nullopt}},
        backgroundcase{"Ansi", "44", {{0, 0, 224}, false, 4}},
        backgroundcase{"BrightAnsi", "104", {{64, 64, 255}, false, 12}},
        backgroundcase{"Indexed", "48;5;196", {{255, 0, 0}, false, 196}},
        backgroundcase{"DefaultAgain", "44;49", {{0, 0, 0}, true, std::nullopt}}),
    casename<backgroundcase>);

class OddCell : public testing::TestWithParam<pos> {};

TEST_P(OddCell, BreaksUniformity)
{
    const pos odd = GetParam();
    // The cursor sequence counts from 1 while pos counts from 0, so pos{12, 40} becomes ESC [ 13 ;
    // 41 H. The space written there paints one cell with colour 1 on a screen filled with colour
    // 4.
    session s(shell("printf '\\033[44m\\033[2J\\033[" + std::to_string(odd.row + 1) + ";" +
                    std::to_string(odd.col + 1) + "H\\033[41m \\033[H'"));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(s.background(odd.row, odd.col).index, 1);
    // The neighbour on the left, or on the right in column 0, must have kept the fill.
    EXPECT_EQ(s.background(odd.row, odd.col == 0 ? 1 : odd.col - 1).index, 4);
    EXPECT_EQ(s.uniformbackground(), std::nullopt);
}

// Three corners and a cell in the middle, so that a scan which leaves out the first or last row or
// column is noticed.
INSTANTIATE_TEST_SUITE_P(PtyTerm, OddCell, testing::Values(pos{0, 0}, pos{12, 40}, pos{23, 0}, pos{23, 79}),
                         [](const testing::TestParamInfo<pos>& info) {
                             return "Row" + std::to_string(info.param.row) + "Col" + std::to_string(info.param.col);
                         });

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
    // Set before the first wait, while the screen still has its default background. The first red
    // frame therefore counts as a change and is reported.
    s.setbackgroundobserver([&](const std::optional<background>& bg, clock::time_point time) {
        seen.push_back(bg);
        times.push_back(time);
    });
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));

    // The half-drawn screen with the X is missing because its update was still open. The closing
    // nullopt comes from the Y, a single cell with the default background on the blue screen.
    const std::vector<std::optional<background>> expected{
        background{{255, 0, 0}, false, std::nullopt},
        background{{0, 255, 0}, false, std::nullopt},
        background{{0, 0, 224}, false, 4},
        std::nullopt,
    };
    EXPECT_EQ(seen, expected);

    std::vector<clock::time_point> chunktimes;
    for (const auto& chunk : s.chunks())
        chunktimes.push_back(chunk.time);
    EXPECT_TRUE(std::is_sorted(chunktimes.begin(), chunktimes.end()));
    // The observer is given the time of the chunk that changed the screen, so the same value must
    // be found among the chunks.
    for (auto time : times)
        EXPECT_NE(std::find(chunktimes.begin(), chunktimes.end(), time), chunktimes.end());
}

struct exitcase {
    const char* name;
    const char* script;
    exitstatus expected;
};

class Exit : public testing::TestWithParam<exitcase> {};

TEST_P(Exit, IsReported)
{
    session s(shell(GetParam().script));
    EXPECT_EQ(s.waitexit(deadline), GetParam().expected);
    // The status stays readable after the child has been reaped.
    EXPECT_EQ(s.exitstatus(), GetParam().expected);
}

// The last script signals its own shell, which must be reported as a death by that signal and not
// as an exit code.
INSTANTIATE_TEST_SUITE_P(PtyTerm, Exit,
                         testing::Values(exitcase{"ExitedWith0", "exit 0", exitstatus::exited(0)},
                                         exitcase{"ExitedWith3", "exit 3", exitstatus::exited(3)},
                                         exitcase{"KilledBySigterm", "kill -TERM $$", exitstatus::killed(SIGTERM)}),
                         casename<exitcase>);

TEST(PtyTerm, SignalReachesTheProgramEvenWhenThisProcessIgnoresIt)
{
    // An ignored signal stays ignored across exec, so the program would inherit this setting if
    // the harness did not reset it. The destructor restores the old handler even when an assertion
    // leaves the test early.
    struct ignoresigint {
        ignoresigint() { old = std::signal(SIGINT, SIG_IGN); }
        ~ignoresigint() { std::signal(SIGINT, old); }
        void (*old)(int);
    } ignore;
    session s(command({"sleep", "30"}));
    // Shows that the program is still running, so the status below is the work of the signal.
    EXPECT_EQ(s.waitexit(200ms), std::nullopt);
    s.signal(SIGINT);
    EXPECT_EQ(s.waitexit(deadline), exitstatus::killed(SIGINT));
}

TEST(PtyTerm, DestructorKillsAndReapsTheProgram)
{
    pid_t pid;
    {
        session s(command({"sleep", "30"}));
        pid = s.pid();
    }
    // A zombie would still accept signal 0.
    EXPECT_EQ(::kill(pid, 0), -1);
    // ESRCH means that no such process exists, not even as a zombie.
    EXPECT_EQ(errno, ESRCH);
}

bool gone(pid_t pid)
{
    // Our own children are reaped by the harness; an orphan may stay a
    // zombie if nothing reaps orphans here.
    const char state = procstate(pid);
    return state == '?' || state == 'Z';
}

TEST(PtyTerm, LeftOverProcessHoldingThePipesDiesWithTheSession)
{
    // Without a terminal nothing hangs the left-over process up when the
    // child exits.
    options how = shell("sleep 60 & echo $!");
    how.controllingterminal = false;
    pid_t leftover = 0;
    {
        session s(how);
        // The sleep has inherited the write ends of the pipes, so they do not reach end of file.
        // The wait must end with the child all the same.
        ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
        leftover = std::stoi(s.capturedstdout());
        // Still alive here, so its death later on is the destructor's doing.
        EXPECT_FALSE(gone(leftover));
    }
    // The left-over process is not our child and cannot be waited for, and a kill takes effect
    // with some delay, so its state is polled.
    const auto end = clock::now() + deadline;
    while (!gone(leftover) && clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone(leftover));
}

TEST(PtyTerm, WaitingGivesUpOnceNothingCanChange)
{
    session s(shell("echo bye"));
    const auto start = clock::now();
    EXPECT_FALSE(s.waitfortext("never", 60s));
    // Half of the timeout given above, which tells an early return from one that waited it out.
    EXPECT_LT(clock::now() - start, 30s);
    EXPECT_EQ(s.rowtext(0), "bye");
}

TEST(PtyTerm, ResizeReachesTheProgram)
{
    // The shell runs a trap once its foreground command has ended, so the short sleeps let it
    // react to the signal soon.
    session s(shell("trap 'stty size' WINCH; stty size; while :; do sleep 0.1; done"));
    // Printed after the trap is set. A resize before that could go unnoticed by the script.
    ASSERT_TRUE(s.waitfortext("24 80", deadline));
    s.resize(30, 100);
    EXPECT_EQ(s.rows(), 30);
    EXPECT_EQ(s.cols(), 100);
    EXPECT_TRUE(s.waitfortext("30 100", deadline)) << s.screentext();
}

struct modescase {
    const char* name;
    const char* script;
    // Whether echo, line mode and signal keys are all expected on, or all off.
    bool cooked;
};

class Modes : public testing::TestWithParam<modescase> {};

TEST_P(Modes, AreReadableAfterTheProgramExits)
{
    session s(shell(GetParam().script));
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    const std::optional<termios> modes = s.childtermios();
    ASSERT_TRUE(modes);
    for (tcflag_t flag : {ECHO, ICANON, ISIG})
        EXPECT_EQ((modes->c_lflag & flag) != 0, GetParam().cooked) << "flag " << flag;
}

INSTANTIATE_TEST_SUITE_P(PtyTerm, Modes,
                         testing::Values(modescase{"Cooked", "true", true},
                                         modescase{"Raw", "stty -echo -icanon -isig", false}),
                         casename<modescase>);

struct envcase {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string expected;
};

class Environment : public testing::TestWithParam<envcase> {};

TEST_P(Environment, StartsFromTheInheritedOneWithoutTerminalHints)
{
    // These must be in place before the session starts, as the child takes over this process's
    // environment at that point.
    scopedenv colorterm("COLORTERM", "truecolor");
    scopedenv lines("LINES", "5");
    scopedenv keep("PTYTERM_KEPT", "yes");
    support::tempdir dir{"ptyterm"};
    // The form ${NAME-unset} prints "unset" for a missing variable but not for an empty one, so a
    // variable merely emptied would fail the test.
    options how = shell(R"(echo "$TERM ${COLORTERM-unset} ${LINES-unset} ${PTYTERM_KEPT-unset} ${FOO-unset}"; basename "$PWD")");
    how.env = GetParam().env;
    how.cwd = dir.path();
    session s(how);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(s.rowtext(0), GetParam().expected);
    EXPECT_EQ(s.rowtext(1), dir.path().substr(dir.path().rfind('/') + 1));
}

// The last case shows that entries apply in order: FOO is set and then unset, and ends up missing.
// The second shows that an entry also overrides the TERM which the harness sets.
INSTANTIATE_TEST_SUITE_P(
    PtyTerm, Environment,
    testing::Values(envcase{"Inherited", {}, "xterm-256color unset unset yes unset"},
                    envcase{"SetOverIt", {{"COLORTERM", "24bit"}, {"TERM", "dumb"}, {"FOO", "bar"}},
                            "dumb 24bit unset yes bar"},
                    envcase{"SetThenUnset", {{"FOO", "bar"}, {"PTYTERM_KEPT", std::nullopt}, {"FOO", std::nullopt}},
                            "xterm-256color unset unset unset unset"}),
    casename<envcase>);

class PtyTermRedirect : public testing::Test {
protected:
    std::string file(const char* name) const { return dir / name; }

    // GoogleTest builds a new fixture for each test, so each has a folder of its own.
    support::tempdir dir{"ptyterm"};
};

TEST_F(PtyTermRedirect, StandardStreamsGoToFilesWhileThePtyStaysTheTerminal)
{
    // The first read meets the end of /dev/null. The second one opens /dev/tty and gets the key,
    // which waits in the pty until then.
    options how = shell(R"(if read x; then echo line; else echo eof; fi; echo to-file; read y </dev/tty; echo "tty:$y" >/dev/tty)");
    how.stdinpath = "/dev/null";
    how.stdoutpath = file("out");
    session s(how);
    s.send("k\r");
    ASSERT_TRUE(s.waitfortext("tty:k", deadline)) << s.screentext();
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(slurp(file("out")), "eof\nto-file\n");
    EXPECT_EQ(s.screentext().find("to-file"), std::string::npos);
}

TEST_F(PtyTermRedirect, DevTtyOpensOnlyWithAControllingTerminal)
{
    for (bool terminal : {true, false}) {
        // The subshell takes the failure of exec, which could otherwise end the whole script
        // before it prints "none".
        options how = shell("if (exec </dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
        how.controllingterminal = terminal;
        // A file in both runs, so that the result is read the same way with and without a pty. It
        // is truncated at each start, so the second run does not see the first one's line.
        how.stdoutpath = file("out");
        session s(how);
        ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
        EXPECT_EQ(slurp(file("out")), terminal ? "tty\n" : "none\n") << "terminal " << terminal;
    }
}

TEST_F(PtyTermRedirect, WithoutTerminalOutputIsCapturedAndInputIsEmpty)
{
    // Fields 6 and 7 of /proc/PID/stat: the session, and the controlling
    // terminal (0 for none), whether or not this process has one to inherit.
    options how = shell(
        "if read x; then echo line; else echo eof; fi; cut -d' ' -f6,7 /proc/$$/stat; echo err >&2; exit 4");
    how.controllingterminal = false;
    session s(how);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(4));
    // A session id equal to the pid means that the child leads a session of its own. Cutting the
    // fields at spaces works because the command name in the file, (sh), contains none.
    EXPECT_EQ(s.capturedstdout(), "eof\n" + std::to_string(s.pid()) + " 0\n");
    EXPECT_EQ(s.capturedstderr(), "err\n");
    // Chunks come from the pty alone; what the pipes deliver goes to the captured strings.
    EXPECT_TRUE(s.chunks().empty());
    EXPECT_EQ(s.childtermios().has_value(), false);
    EXPECT_THROW(s.send("x"), std::logic_error);
}

TEST_F(PtyTermRedirect, WithoutTerminalStreamsUseGivenFiles)
{
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the child opens it.
    std::ofstream(file("in")) << "line1\n";
    options how = shell(R"(read x; echo "got $x"; echo err >&2)");
    how.controllingterminal = false;
    how.stdinpath = file("in");
    how.stdoutpath = file("out");
    how.stderrpath = file("err");
    session s(how);
    ASSERT_EQ(s.waitexit(deadline), exitstatus::exited(0));
    EXPECT_EQ(slurp(file("out")), "got line1\n");
    EXPECT_EQ(slurp(file("err")), "err\n");
    EXPECT_EQ(s.capturedstdout(), "");
}

struct startfailure {
    const char* name;
    ptyterm::options how;
    // Text that the exception's message must contain.
    const char* step;
};

class Start : public testing::TestWithParam<startfailure> {};

TEST_P(Start, FailureThrowsNamingTheStep)
{
    try {
        session s(GetParam().how);
        FAIL() << "started";
    } catch (const std::system_error& e) {
        // Each of the cases fails on a missing file or folder, so the error code must be that of
        // the failed step itself.
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(GetParam().step), std::string::npos) << e.what();
    }
}

std::vector<startfailure> startfailures()
{
    // The cases mix starts with and without a pty, as a failure must be reported from both.
    options notinpath = command({"ptyterm-no-such-program"});
    notinpath.controllingterminal = false;
    options badcwd = command({"true"});
    badcwd.cwd = "/nonexistent";
    options badstdin = command({"true"});
    badstdin.controllingterminal = false;
    badstdin.stdinpath = "/nonexistent/in";
    options badstdout = command({"true"});
    badstdout.stdoutpath = "/nonexistent/out";
    return {{"MissingProgram", command({"/nonexistent/prog"}), "exec"},
            {"NoneSuchInPath", notinpath, "exec"},
            {"MissingFolder", badcwd, "chdir"},
            {"MissingStdin", badstdin, "open stdin"},
            {"StdoutInAMissingFolder", badstdout, "open stdout"}};
}

INSTANTIATE_TEST_SUITE_P(PtyTerm, Start, testing::ValuesIn(startfailures()), casename<startfailure>);

TEST(PtyTerm, ProgramInheritsNoOtherDescriptors)
{
    // pipe() sets no close-on-exec flag, so the child would keep both ends unless the harness
    // closes them.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    session s(shell("[ -e /proc/$$/fd/" + std::to_string(fds[1]) + " ] && echo leaked || echo clean"));
    // Checked only after both ends are closed, since a failed ASSERT returns from the test at
    // once.
    const auto status = s.waitexit(deadline);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_EQ(status, exitstatus::exited(0));
    EXPECT_EQ(s.rowtext(0), "clean");
}

// New descriptors then land on 0, 1 and 2, where the child puts its own
// standard streams.
class standarddescriptorsclosed {
public:
    standarddescriptorsclosed()
    {
        for (int fd = 0; fd < 3; ++fd) {
            // The copy goes to 10 or above to keep 0 to 2 free, and is closed on exec so that it
            // does not reach the programs started. For a descriptor that was not open this gives
            // -1, and the destructor then leaves it closed.
            saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
            ::close(fd);
        }
    }
    ~standarddescriptorsclosed()
    {
        for (int fd = 0; fd < 3; ++fd) {
            if (saved[fd] >= 0) {
                ::dup2(saved[fd], fd);
                ::close(saved[fd]);
            }
        }
    }

private:
    int saved[3];
};

TEST(PtyTerm, WorksWhenThisProcessHasNoStandardDescriptors)
{
    // Nothing may be printed while they are closed, so results are kept for later.
    std::vector<std::string> execfailures;
    std::optional<exitstatus> ptystatus, pipestatus, filestatus;
    std::string ptytext, pipetext;
    support::tempdir dir{"ptyterm"};
    const std::string out = dir / "out";
    {
        // Declared first and so destroyed last: the sessions have let go of any descriptors among
        // 0 to 2 before the saved ones are put back.
        standarddescriptorsclosed closed;
        for (bool terminal : {true, false}) {
            options missing = command({"/nonexistent/prog"});
            missing.controllingterminal = terminal;
            try {
                session s(missing);
            } catch (const std::system_error& e) {
                // Counted later: a failed exec must still be reported with the low descriptors
                // free, both with a pty and without.
                execfailures.push_back(e.what());
            }
        }
        session pty(shell("echo on-pty"));
        ptystatus = pty.waitexit(deadline);
        ptytext = pty.rowtext(0);
        options notty = shell("echo on-pipe");
        notty.controllingterminal = false;
        session pipe(notty);
        pipestatus = pipe.waitexit(deadline);
        pipetext = pipe.capturedstdout();
        options tofile = shell("echo in-file; echo err >&2");
        tofile.controllingterminal = false;
        tofile.stdoutpath = out;
        tofile.stderrpath = out + ".err";
        session file(tofile);
        filestatus = file.waitexit(deadline);
    }
    EXPECT_EQ(execfailures.size(), 2u);
    EXPECT_EQ(ptystatus, exitstatus::exited(0));
    EXPECT_EQ(ptytext, "on-pty");
    EXPECT_EQ(pipestatus, exitstatus::exited(0));
    EXPECT_EQ(pipetext, "on-pipe\n");
    EXPECT_EQ(filestatus, exitstatus::exited(0));
    EXPECT_EQ(slurp(out), "in-file\n");
    EXPECT_EQ(slurp(out + ".err"), "err\n");
}

TEST(PtyTerm, RejectsOptionsThatCannotStart)
{
    EXPECT_THROW(session(options{}), std::invalid_argument);
    options tiny = command({"true"});
    // argv is valid here, so the size is the one reason to refuse.
    tiny.rows = 0;
    // Braces, because session(tiny) as a statement would declare a variable named tiny.
    EXPECT_THROW(session{tiny}, std::invalid_argument);
}

}  // namespace
