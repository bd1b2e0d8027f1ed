// How the terminal edition starts its graphics, end to end: a driver file it
// cannot use shown on the terminal; the colours, frames and border it picks
// for the terminal it finds; and what a terminal that cannot show the rate is
// told afterwards.
#include "support/files.h"
#include "support/helptext.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::rgb;
using ptyterm::session;

class TerminalGraphics : public terminalprogram {
protected:
    static ptyterm::options withoutcolorterm()
    {
        ptyterm::options o = options();
        o.env.push_back({"COLORTERM", std::nullopt});
        return o;
    }
};

TEST_F(TerminalGraphics, MissingDriverFileHaltsAfterAKey)
{
    // In 24 rows the message scrolls the help's first line away: it is shown
    // all the same, not the notice for a window too small for the help.
    for (int rows : {25, 24}) {
        SCOPED_TRACE(rows);
        auto o = options(rows);
        o.cwd = tmp.path();
        o.stdoutpath = tmp / "out.txt";
        session s(o);
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        s.send("x");
        // On the terminal too, whatever standard output is.
        EXPECT_TRUE(s.waitfortext("Press any key to halt:", 5s));
        EXPECT_EQ(s.rowtext(rows - 2), "Press a key to begin.Graphics error: Device driver file not found (EGAVGA.BGI)");
        EXPECT_FALSE(s.exitstatus());
        s.send("k");
        EXPECT_EQ(s.waitexit(5s), exitstatus::exited(1));
        EXPECT_EQ(slurp(tmp / "out.txt"),
                  crlf(helptext + "Graphics error: Device driver file not found (EGAVGA.BGI)\nPress any key to halt:"));
        restored(s);
    }
}

TEST_F(TerminalGraphics, DriverFileFailuresShowOnTheScreen)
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
        ASSERT_EQ(std::system(("rm -rf '" + tmp.path() + "'/* && cd '" + tmp.path() + "' && " + c.make).c_str()), 0);
        auto o = options();
        o.cwd = tmp.path();
        session s(o);
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        s.send(" ");
        ASSERT_TRUE(s.waitfortext("Press any key to halt:", 5s));
        EXPECT_EQ(s.rowtext(23), std::string("Press a key to begin.Graphics error: ") + c.message);
        EXPECT_EQ(s.rowtext(24), "Press any key to halt:");
        EXPECT_FALSE(s.altscreen());
        s.send("\x1b[B");
        EXPECT_EQ(s.waitexit(5s), exitstatus::exited(1));
        restored(s);
    }
}

TEST_F(TerminalGraphics, PhasesShowTheChosenColours)
{
    session s(options());
    flashing(s);
    EXPECT_TRUE(s.altscreen());
    EXPECT_FALSE(s.cursorvisible());
    ASSERT_TRUE(s.waitfor([](const session& t) { return uniform(t, {0, 0, 0}); }, 2s));
    struct {
        const char* keys;
        rgb lit;
    } steps[] = {
        {"x", {0x00, 0x00, 0xAA}},   // 15 wraps to 1, blue
        {"X", {0x00, 0xAA, 0x00}},   // 2, green
        {"zz", {0xFF, 0xFF, 0xFF}},  // back through 1 to 15
        {"z", {0xFF, 0xFF, 0x55}},   // 14, yellow
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        s.send(step.keys);
        EXPECT_TRUE(s.waitfor([&](const session& t) { return uniform(t, step.lit); }, 3s));
    }
    s.send("Q");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
    restored(s);
}

// The questions the program asks at graphics start-up, and a terminal that
// answers only the primary device attributes, as every terminal does.
const std::string attributes = "\x1b[c";
const std::pair<std::string, std::string> attributesonly{attributes, "\x1b[?1;2c"};

TEST_F(TerminalGraphics, SixteenColourTerminalsGetTheAnsiOrder)
{
    auto o = withoutcolorterm();
    o.env.push_back({"TERM", "xterm"});
    o.answers = {attributesonly};
    session s(o);
    ASSERT_NO_FATAL_FAILURE(titlescreen(s));
    s.send(" ");
    auto lit = [](int index) {
        return [index](const session& t) {
            auto bg = t.uniformbackground();
            return bg && bg->index == index;
        };
    };
    EXPECT_TRUE(s.waitfor(lit(15), 3s));  // bright white
    EXPECT_TRUE(s.waitfor(lit(0), 3s));
    s.send("x");
    EXPECT_TRUE(s.waitfor(lit(4), 3s));  // the PC's blue is ANSI 4
    s.send("xxx");
    EXPECT_TRUE(s.waitfor(lit(1), 3s));  // the PC's red is ANSI 1
    s.send("q");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
}

// The Linux console's palette sequence, ESC ] P and seven hex digits (the
// entry, then red, green and blue), has no terminator, and libvterm from 0.3
// on takes it for the start of an OSC string that swallows what follows. So
// a console's lit phase is read from the bytes: an entry set to white, then
// that entry as the background of the whole screen erased.
bool consolewhite(const std::string& out)
{
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = out.find("\x1b]P"); at != std::string::npos; at = out.find("\x1b]P", at + 1)) {
        const std::string digits = out.substr(at + 3, 7);
        if (digits.size() != 7 || !std::all_of(digits.begin(), digits.end(), hex))
            continue;
        const int entry = std::stoi(digits.substr(0, 1), nullptr, 16);
        if (entry > 7 || (digits.substr(1) != "ffffff" && digits.substr(1) != "FFFFFF"))
            continue;
        const std::string background = "\x1b[4" + std::to_string(entry) + "m";
        const std::size_t sgr = out.find(background, at + 10);
        if (sgr != std::string::npos && out.find("\x1b[2J", sgr) != std::string::npos)
            return true;
    }
    return false;
}

// Started in the terminal described, until the first lit phase and Q: what
// the program sent.
std::string flashonce(ptyterm::options o, bool console = false)
{
    session s(o);
    EXPECT_TRUE(s.waitfor(helpready, 5s));
    s.send(" ");
    EXPECT_TRUE(s.waitfor(
        [console](const session& t) {
            if (console)
                return consolewhite(t.output());
            // A colour of the cells' own, or the first lit colour, white, in
            // the default background that OSC 11 set.
            auto bg = t.uniformbackground();
            return bg && bg->colour != rgb{0, 0, 0} && (!bg->isdefault || bg->colour == rgb{255, 255, 255});
        },
        5s));
    s.send("q");
    EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
    return s.output();
}

TEST_F(TerminalGraphics, ExactColoursWhereverTheTerminalCanShowThem)
{
    using env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const std::string direct = "\x1b[48;2;255;255;255m", cube = "\x1b[48;5;231m", ansi = "\x1b[107m",
                      console = "\x1b]P1ffffff\x1b[41m";
    const std::pair<std::string, std::string> xtgettcap{"\x1bP+q524742\x1b\\", "\x1bP1+r524742=382F382F38\x1b\\"};
    struct {
        const char* name;
        env vars;
        std::vector<std::pair<std::string, std::string>> answers;  // empty: libvterm's, which has DECRQSS
        std::string white;
    } cases[] = {
        {"COLORTERM says so", {{"COLORTERM", "truecolor"}}, {attributesonly}, direct},
        {"the terminal keeps a direct colour (DECRQSS)", {}, {}, direct},
        {"the terminal knows RGB (XTGETTCAP)", {{"TERM", "xterm"}}, {xtgettcap, attributesonly}, direct},
        {"terminfo has RGB", {{"TERM", "xterm-direct"}}, {attributesonly}, direct},
        {"256 colours", {{"TERM", "xterm-256color"}}, {attributesonly}, cube},
        {"16 colours", {{"TERM", "xterm"}}, {attributesonly}, ansi},
        {"GNU screen, COLORTERM from outside", {{"TERM", "screen"}, {"STY", "1.pts-0.host"}, {"COLORTERM", "truecolor"}},
         {attributesonly}, ansi},
        {"GNU screen with 256 colours", {{"TERM", "screen-256color"}, {"STY", "1.pts-0.host"}}, {attributesonly}, cube},
        {"tmux passes COLORTERM on", {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/tmux,1,0"}, {"COLORTERM", "truecolor"}},
         {attributesonly}, direct},
        {"VTE says what it is (secondary attributes)", {{"TERM", "xterm-256color"}},
         {{"\x1b[>c", "\x1b[>65;7006;1c"}, attributesonly}, direct},
        {"Konsole says its name (XTVERSION)", {{"TERM", "xterm-256color"}},
         {{"\x1b[>q", "\x1bP>|Konsole 22.12.3\x1b\\"}, attributesonly}, direct},
        {"alacritty's own TERM", {{"TERM", "alacritty"}}, {attributesonly}, direct},
        {"st's own TERM", {{"TERM", "st-256color"}}, {attributesonly}, direct},
        {"TERM=linux on a terminal that is not a console", {{"TERM", "linux"}}, {}, direct},
        {"TERM=linux on a Linux console at the other end of a login", {{"TERM", "linux"}},
         {{attributes, "\x1b[?6c"}}, console},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = withoutcolorterm();
        o.env.insert(o.env.end(), c.vars.begin(), c.vars.end());
        o.answers = c.answers;
        const std::string out = flashonce(o, c.white == console);
        EXPECT_NE(out.find(c.white), std::string::npos);
        for (const std::string& other : {direct, cube, ansi, console}) {
            if (other != c.white) {
                EXPECT_EQ(out.find(other), std::string::npos) << "also " << other.substr(1);
            }
        }
    }
}

TEST_F(TerminalGraphics, FramesUseWhatTheTerminalHas)
{
    using env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const std::pair<std::string, std::string> sync{"\x1b[?2026$p", "\x1b[?2026;2$y"};
    const std::pair<std::string, std::string> border{"\x1b]11;?\x1b\\", "\x1b]11;rgb:1111/2222/3333\x1b\\"};
    // The frame erasing, right after its colour: not the clearing of the text screen.
    const std::string erase = "m\x1b[H\x1b[2J", fill = "\x1b[25;1H", update = "\x1b[?2026h",
                      lit = "\x1b]11;rgb:ff/ff/ff\x1b\\", putback = "\x1b]11;rgb:11/22/33\x1b\\",
                      incells = "\x1b\\\x1b[49m\x1b[H\x1b[2J", white = "\x1b[48;2;255;255;255m";
    const rgb own{0x11, 0x22, 0x33};
    struct {
        const char* name;
        env vars;
        std::vector<std::pair<std::string, std::string>> answers;
        std::vector<std::string> has, hasnot;
        std::optional<rgb> defaultbackground = std::nullopt;
    } cases[] = {
        {"erasing paints the background (bce)", {}, {attributesonly}, {erase}, {fill, update, "\x1b]11;rgb"}},
        {"erasing leaves the terminal's own background", {{"TERM", "screen"}}, {attributesonly}, {fill}, {erase}},
        {"tmux erases in the colour", {{"TERM", "screen"}, {"TMUX", "/tmp/tmux,1,0"}}, {attributesonly}, {erase}, {fill}},
        {"synchronized update where the terminal has it", {}, {sync, attributesonly}, {update, "\x1b[?2026l"}, {}},
        {"none where it does not know it", {}, {}, {}, {"?2026h", "?2026l"}},
        // Until the terminal has said it keeps the border colour, the cells
        // are painted in the colour too.
        {"the border and the cells in the colour (OSC 11), and put back", {}, {attributesonly}, {lit, incells, putback},
         {}, own},
        {"cells in the colour where OSC 11 is answered but changes nothing", {}, {border, attributesonly},
         {white, "\x1b]11;rgb:1111/2222/3333\x1b\\"}, {}},
        {"no border in tmux", {{"TMUX", "/tmp/tmux,1,0"}}, {attributesonly}, {}, {"\x1b]11;"}, own},
        // The theme's colours are not known, and the border would not match.
        {"no border in 16 colours", {{"TERM", "xterm"}, {"COLORTERM", std::nullopt}}, {border, attributesonly}, {},
         {"\x1b]11;rgb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.env.insert(o.env.end(), c.vars.begin(), c.vars.end());
        o.answers = c.answers;
        o.defaultbackground = c.defaultbackground;
        const std::string out = flashonce(o);
        for (const std::string& part : c.has)
            EXPECT_NE(out.find(part), std::string::npos) << part.substr(1);
        for (const std::string& part : c.hasnot)
            EXPECT_EQ(out.find(part), std::string::npos) << part.substr(1);
        // Every update ended once: kitty reports one ended twice.
        auto count = [&](const std::string& part) {
            std::size_t n = 0;
            for (auto at = out.find(part); at != std::string::npos; at = out.find(part, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("\x1b[?2026l"), count(update));
        if (out.find(putback) != std::string::npos) {
            EXPECT_GT(out.rfind(putback), out.rfind(lit)) << "put back last";
        }
        // Once the terminal has been found to keep its own, no frame sets it.
        const std::size_t own = out.find("\x1b]11;rgb:1111/2222/3333\x1b\\");
        if (own != std::string::npos) {
            EXPECT_EQ(out.find(lit, own), std::string::npos);
        }
    }
}

TEST_F(TerminalGraphics, TheTerminalsOwnBackgroundIsPutBackHoweverLongItsName)
{
    // An answer as long as the reader of answers takes, and one that holds
    // a control character, which is never sent back.
    const std::string longest = "rgb:1111/2222/3333" + std::string(200, ' ');
    struct {
        const char* name;
        std::string answer;
        bool used;
    } cases[] = {{"long", longest, true}, {"with a control character", "rgb:11\x01/2222/3333", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.answers = {{"\x1b]11;?\x1b\\", "\x1b]11;" + c.answer + "\x1b\\"}, attributesonly};
        const std::string out = flashonce(o);
        const std::size_t back = out.rfind("\x1b]11;" + c.answer + "\x1b\\");
        if (c.used) {
            EXPECT_NE(back, std::string::npos);
            EXPECT_GT(back, out.rfind("\x1b]11;rgb:ff/ff/ff\x1b\\")) << "put back last";
        } else {
            EXPECT_EQ(back, std::string::npos);
            EXPECT_EQ(out.find("\x1b]11;rgb:ff/ff/ff"), std::string::npos) << "used without a way back";
        }
    }
}

TEST_F(TerminalGraphics, AVteTerminalSaysAfterwardsWhenItCouldNotShowTheRate)
{
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "rate 40" : "rate 30");
        auto o = options();
        o.env.push_back({"VTE_VERSION", "7006"});
        o.stderrpath = tmp / "err.txt";
        session s(o);
        flashing(s);
        if (fast) {
            s.send("mmmmmmmmmm");
            EXPECT_TRUE(s.waitfor([](const session& t) { return t.title().find("(rate 40,") != std::string::npos; }, 5s));
        }
        EXPECT_EQ(slurp(tmp / "err.txt"), "") << "nothing while flashing";
        s.send("q");
        EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
        EXPECT_EQ(slurp(tmp / "err.txt"),
                  fast ? "flarix: this terminal shows at most about 33 changes a second; rate 40 needs flarix-window\n" : "");
    }
}

}  // namespace
