// Keys through the real terminal: every byte at the title and while
// flashing, keys applied one a cycle, a paste with Ctrl-C behind it, and the
// memory a long paste takes.
#include "support/proc.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <random>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::session;

class TerminalKeys : public terminalprogram {};

TEST_F(TerminalKeys, EveryByteAtTheTitle)
{
    // How each byte answers the help screen: most start the flashing; Q, Esc
    // and Ctrl-D leave, Ctrl-C breaks, Ctrl-\ quits as SIGQUIT does, and
    // Ctrl-Z does nothing where no shell could continue the program (this
    // terminal's only process group is the program's).
    auto ending = [](int b) -> std::optional<exitstatus> {
        if (b == 'q' || b == 'Q' || b == 27 || b == 4)
            return exitstatus::exited(0);
        if (b == 3)
            return exitstatus::exited(130);
        if (b == 28)
            return exitstatus::killed(SIGQUIT);
        return std::nullopt;
    };
    // Several programs at a time: each waits on its own terminal.
    constexpr int batch = 16;
    for (int first = 0; first < 256; first += batch) {
        std::vector<session> running;
        for (int b = first; b < first + batch; ++b) {
            running.emplace_back(options());
            ASSERT_NO_FATAL_FAILURE(titlescreen(running.back()));
            running.back().send(std::string(1, char(b)));
        }
        for (int b = first; b < first + batch; ++b) {
            SCOPED_TRACE("byte " + std::to_string(b));
            session& s = running[std::size_t(b - first)];
            if (ending(b)) {
                EXPECT_EQ(s.waitexit(10s), *ending(b));
                EXPECT_EQ(s.output().find("\x1b[?1049h"), std::string::npos) << "flashed";
            } else if (b == 26) {
                drain(s, 300ms);
                EXPECT_FALSE(s.exitstatus());
                EXPECT_FALSE(s.altscreen());
                s.send("q");
            } else {
                EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
                s.send("q");
            }
        }
        for (int b = first; b < first + batch; ++b) {
            SCOPED_TRACE("byte " + std::to_string(b));
            session& s = running[std::size_t(b - first)];
            EXPECT_EQ(s.waitexit(10s), ending(b).value_or(exitstatus::exited(0)));
            restored(s);
        }
    }
}

TEST_F(TerminalKeys, EveryByteWhileFlashing)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    std::vector<int> seen;
    s.setbackgroundobserver([&seen](const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point) {
        seen.push_back(colourindex(bg));
    });
    // All but the keys that end or stop it: 'q', 'Q' and the terminal's
    // Ctrl-C, Ctrl-\\ and Ctrl-Z.
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != 'q' && b != 'Q' && b != 3 && b != 28 && b != 26)
            all += char(b);
    const long long before = bytesread(s.pid());
    s.send(all);
    ASSERT_TRUE(s.waitfor([&](const session& t) { return bytesread(t.pid()) - before >= long(all.size()); }, 10s));
    const std::size_t from = seen.size();
    drain(s, 1s);
    EXPECT_FALSE(s.exitstatus());
    EXPECT_GE(seen.size() - from, 4u) << "still flashing";
    for (int c : seen)
        EXPECT_TRUE(c >= 0 && c <= 15) << "a colour outside the palette: " << c;
    s.setbackgroundobserver(nullptr);
    s.send("\x03");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(130));
    restored(s);
}

TEST_F(TerminalKeys, TakesOneACycleInOrder)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    std::vector<int> lit;
    s.setbackgroundobserver([&lit](const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point) {
        int c = colourindex(bg);
        if (c > 0)
            lit.push_back(c);
    });
    // White wraps to blue, then each X is the next colour.
    s.send("xxxxxxxxxx");
    ASSERT_TRUE(s.waitfor([&lit](const session&) { return lit.size() >= 3 && lit.end()[-1] == 10 && lit.end()[-2] == 10; }, 10s));
    s.setbackgroundobserver(nullptr);
    while (!lit.empty() && lit.front() == 15)
        lit.erase(lit.begin());
    EXPECT_EQ(lit, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
}

// Keys that change the state but neither end it nor make a sound; without
// N the rate stays at the top once there.
std::string mash(std::size_t n, unsigned seed, const std::string& keys = "xXzZmMnNcC")
{
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (char& c : s)
        c = keys[rng() % keys.size()];
    return s;
}

TEST_F(TerminalKeys, CtrlCBehindAPasteEndsAtOnce)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    s.send(mash(20000, 1) + "\x03");
    EXPECT_EQ(s.waitexit(3s), exitstatus::exited(130));
    restored(s);
}

TEST_F(TerminalKeys, MemoryStaysFlatUnderLongPastes)
{
    session s(measuringmemory(options()));
    ASSERT_NO_FATAL_FAILURE(flashing(s));
    s.send("mmmmmmmmmm");  // the fastest rate, 40 a second
    // Sends keys and waits until the program has read them all.
    unsigned seed = 0;
    auto paste = [&s, &seed](std::size_t n) {
        const long long before = bytesread(s.pid());
        s.send(mash(n, ++seed, "xXzZmMcC"));
        return s.waitfor([&](const session& t) { return bytesread(t.pid()) - before >= long(n); }, 30s);
    };
    const long long start = rsskb(s.pid());
    ASSERT_GT(start, 0);
    ASSERT_TRUE(paste(20000));
    EXPECT_LT(rsskb(s.pid()) - start, 1024) << "kB more after 20,000 keys";
    // Past the bound on keys kept waiting, then four times that again.
    ASSERT_TRUE(paste(60000));
    const long long full = rsskb(s.pid());
    ASSERT_TRUE(paste(256 * 1024));
    EXPECT_LT(rsskb(s.pid()) - full, 128) << "kB more after another 256 kB of keys";
    EXPECT_FALSE(s.exitstatus());
    s.send("\x03");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(130));
    restored(s);
}

TEST_F(TerminalKeys, ComeFromTheTerminalWhateverStandardInputIs)
{
    auto o = options();
    o.stdinpath = "/dev/null";
    session s(o);
    flashing(s);
    s.send("q");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
}

TEST_F(TerminalKeys, PageDownAtTheTitleFlashesOnceThenEnds)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    s.send("\x1b[6~");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
    EXPECT_NE(s.output().find("48;2;255;255;255m"), std::string::npos);
    restored(s);
}

}  // namespace
