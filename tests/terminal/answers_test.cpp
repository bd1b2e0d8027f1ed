// The terminal's answers to the program's questions are never keys: on
// time, late, split byte by byte, across a slow link or never at all, no
// setting changes by itself, keys typed around them count once each, and Q
// ends it within a cycle and the link's delay.
#include "support/cases.h"
#include "support/proc.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ptyterm::clock;
using ptyterm::exitstatus;
using ptyterm::session;

using answers = std::vector<std::pair<std::string, std::string>>;
using env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Terminals whose answers are full of letters that are commands: M and X in
// XTerm's, N, S and C in Konsole's, M, X and A in tmux's.
struct terminal {
    const char* name;
    env vars;
    answers said;
    bool titled;  // keeps a title stack, so the title tells the settings
};

const terminal terminals[] = {
    {"Xterm",
     {},
     {{"\x1bP$qm\x1b\\", "\x1bP1$r0;48:2:1:2:3m\x1b\\"},
      {"\x1bP+q524742\x1b\\", "\x1bP1+r524742=38\x1b\\"},
      {"\x1b[?2026$p", "\x1b[?2026;0$y"},
      {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"\x1b[>c", "\x1b[>41;379;0c"},
      {"\x1b[>q", "\x1bP>|XTerm(379)\x1b\\"},
      {"\x1b[c", "\x1b[?64;1;2;6;9;15;18;21;22c"}},
     true},
    {"Konsole",
     {},
     {{"\x1b]11;?\x1b\\", "\x1b]11;rgb:1111/2222/3333\x1b\\"},
      {"\x1b[>c", "\x1b[>1;115;0c"},
      {"\x1b[>q", "\x1bP>|Konsole 22.12.3\x1b\\"},
      {"\x1b[c", "\x1b[?62;22c"}},
     false},
    {"Tmux",
     {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/tmux-0/default,1,0"}},
     {{"\x1bP$qm\x1b\\", "\x1bP1$r0;48:2:1:2:3m\x1b\\"},
      {"\x1b[?2026$p", "\x1b[?2026;2$y"},
      {"\x1b[>q", "\x1bP>|tmux 3.3a\x1b\\"},
      {"\x1b[c", "\x1b[?1;2;4c"}},
     true},
};

struct timing {
    const char* name;
    std::chrono::milliseconds link{0}, late{0}, gap{0};
    bool silent = false;
};

const timing timings[] = {
    {"OnTime"},
    {"Late1200ms", 0ms, 1200ms},
    {"Late3s", 0ms, 3000ms},
    {"ByteByByte", 0ms, 0ms, 30ms},
    {"AcrossASlowLink", 300ms, 900ms},
    {"Never", 0ms, 0ms, 0ms, true},
};

struct answercase {
    std::string name;
    terminal term;
    timing time;
};

void PrintTo(const answercase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<answercase> cases()
{
    std::vector<answercase> all;
    for (const terminal& t : terminals)
        for (const timing& w : timings)
            all.push_back({std::string(t.name) + w.name, t, w});
    return all;
}

class TerminalAnswers : public terminalprogram, public ::testing::WithParamInterface<answercase> {};

TEST_P(TerminalAnswers, NeverActAsKeys)
{
    const answercase& c = GetParam();
    ptyterm::options o = options();
    o.env.insert(o.env.end(), c.term.vars.begin(), c.term.vars.end());
    o.answers = c.term.said;
    o.linkdelay = c.time.link;
    o.answerdelay = c.time.late;
    o.answerbytegap = c.time.gap;
    o.silent = c.time.silent;
    session s(o);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    // The help screen takes keys once the terminal has answered, or has had
    // three seconds to.
    std::size_t bytes = 0;
    for (const auto& a : c.term.said)
        bytes += a.second.size();
    const auto answered =
        c.time.silent ? 3s : std::min<clock::duration>(c.time.late + c.time.gap * long(bytes), 3s) + c.time.link * 2;
    drain(s, std::chrono::duration_cast<std::chrono::milliseconds>(answered) + 300ms);

    std::vector<int> lit;
    s.setbackgroundobserver([&lit](const std::optional<ptyterm::background>& bg, clock::time_point) {
        if (bg && !(bg->colour == black))
            lit.push_back(colourindex(bg));
    });
    s.send(" ");
    ASSERT_TRUE(s.waitfor([&lit](const session&) { return !lit.empty(); }, 10s))
        << s.screentext() << ::testing::PrintToString(s.exitstatus()) << ::testing::PrintToString(s.output().substr(s.output().size() - 200));
    // Answers still on their way come while it flashes; an X typed among
    // them turns white to blue, once.
    drain(s, 700ms);
    s.send("x");
    const auto rest = std::max<clock::duration>(c.time.late + c.time.gap * long(bytes) + c.time.link * 2 - 700ms, 0s);
    drain(s, std::chrono::duration_cast<std::chrono::milliseconds>(rest) + 1500ms);
    s.setbackgroundobserver(nullptr);

    ASSERT_FALSE(lit.empty());
    const auto blue = std::find(lit.begin(), lit.end(), 1);
    EXPECT_TRUE(std::all_of(lit.begin(), blue, [](int i) { return i == 15; })) << "white until the X: " << ::testing::PrintToString(lit);
    EXPECT_NE(blue, lit.end()) << "the X is lost";
    EXPECT_TRUE(std::all_of(blue, lit.end(), [](int i) { return i == 1; })) << "blue from the X on";
    if (c.term.titled && !c.time.silent) {
        EXPECT_NE(s.title().find("(rate 30, 33 ms phases), blue, tone off"), std::string::npos) << s.title();
        EXPECT_EQ(s.title().find("cycling"), std::string::npos) << s.title();
        EXPECT_EQ(s.title().find("slowing"), std::string::npos) << s.title();
    }

    const auto sent = clock::now();
    s.send("q");
    ASSERT_EQ(s.waitexit(10s), exitstatus::exited(0));
    // A cycle of 66 ms, the Q's way there and the end's way back.
    EXPECT_LT(clock::now() - sent, 66ms + c.time.link * 2 + 400ms);
    restored(s);
}

class TerminalSlowLink : public terminalprogram {};

TEST_F(TerminalSlowLink, TheFirstFlashFollowsTheKeyByARoundTrip)
{
    // The questions are asked while the help screen waits: the key that
    // starts the flashing waits for no answer of its own.
    ptyterm::options o = options();
    o.linkdelay = 900ms;
    session s(o);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    drain(s, 2000ms);
    const auto sent = clock::now();
    s.send(" ");
    ASSERT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    EXPECT_LT(clock::now() - sent, 1800ms + 66ms + 400ms);
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
}

TEST_F(TerminalSlowLink, APasteWhileTheHelpWaitsForItsAnswerTakesNoMemoryAndQStillLeaves)
{
    ptyterm::options o = measuringmemory(options());
    o.answerdelay = 2000ms;
    session s(o);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    const long long before = rsskb(s.pid());
    for (int i = 0; i < 16; ++i)
        s.send(std::string(64 * 1024, 'x'));
    EXPECT_LT(rsskb(s.pid()) - before, 1024) << "kB more after 1 MB of keys";
    EXPECT_FALSE(s.altscreen());
    const auto sent = clock::now();
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    EXPECT_LT(clock::now() - sent, 500ms);
    EXPECT_EQ(s.output().find("\x1b[?1049h"), std::string::npos) << "flashed";
}

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalAnswers, ::testing::ValuesIn(cases()), casename<answercase>);

}  // namespace
