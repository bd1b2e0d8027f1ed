// The terminal edition under the pty harness, as the end-to-end tests of the
// terminal, of the tone and of the installed commands run it: in a terminal
// of 25 by 80 cells beside the driver file, with exact colours and a sound
// device that plays to nothing; the waits for its screens, and the checks of
// a terminal given back.
#pragma once

#include "support/files.h"
#include "support/proc.h"
#include "support/ptyterm.h"
#include "support/quietsound.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <termios.h>

// The colours of the driver file the build writes, by index.
inline const ptyterm::rgb palette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
inline const ptyterm::rgb white = palette[15];
inline const ptyterm::rgb black = palette[0];

// The palette index a background shows, or -1.
inline int colourindex(const std::optional<ptyterm::background>& bg)
{
    if (!bg || bg->isdefault)
        return -1;
    for (int i = 0; i < 16; ++i)
        if (bg->colour == palette[i])
            return i;
    return -1;
}

// The help text is on the screen and the terminal has been asked what
// proves it: a key sent from now on counts, since the terminal's answer goes
// to the program before it.
inline bool helpready(const ptyterm::session& s)
{
    // After the notice for a window too small, the help shown again is
    // asked about again.
    const std::string out = s.output();
    const std::size_t notice = out.rfind("Make this window larger");
    const std::size_t text = out.find("Press a key to begin.", notice == std::string::npos ? 0 : notice);
    return text != std::string::npos && out.find("\x1b[c", text) != std::string::npos &&
           s.screentext().find("Press a key to begin.") != std::string::npos;
}

// Keeps the terminal read for the whole of span.
inline void drain(ptyterm::session& s, std::chrono::milliseconds span)
{
    const auto until = ptyterm::clock::now() + span;
    s.waitfor([until](const ptyterm::session&) { return ptyterm::clock::now() >= until; },
              span + std::chrono::seconds(1));
}

class terminalprogram : public ::testing::Test {
protected:
    // The aborting signals would leave cores in the build folder.
    void SetUp() override
    {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }

    static ptyterm::options options(int rows = 25, int cols = 80)
    {
        ptyterm::options o;
        o.argv = {FLARIX_BINARY};
        o.cwd = BUILD_DIR;
        o.rows = rows;
        o.cols = cols;
        o.env.push_back({"COLORTERM", "truecolor"});
        for (const auto& v : support::nosoundserver())
            o.env.push_back(v);
        o.answers = xterm;
        return o;
    }

    // For a test of the program's memory: AddressSanitizer's stacks for
    // use after return (on by default since GCC 13) take memory of their own
    // as the program runs, which the program's own growth would drown in.
    static ptyterm::options measuringmemory(ptyterm::options o)
    {
#if defined(__SANITIZE_ADDRESS__)
        o.env.push_back({"ASAN_OPTIONS", "detect_stack_use_after_return=0"});
#endif
        return o;
    }

    // What xterm answers to the questions that tell what it is (its name,
    // and so that it keeps a stack of titles) and to the device attributes.
    static inline const std::vector<std::pair<std::string, std::string>> xterm = {
        {"\x1b[>q", "\x1bP>|XTerm(379)\x1b\\"},
        {"\x1b[c", "\x1b[?64;1;2;6;9;15;18;21;22c"},
    };

    // The program run by sh with the redirections given, e.g. ">&-". The
    // shell stays, holding the terminal, as an interactive one would.
    static ptyterm::options wrapped(const std::string& redirections)
    {
        ptyterm::options o = options();
        o.argv = {"sh", "-c", "\"$0\" " + redirections + "; exit $?", FLARIX_BINARY};
        return o;
    }

    // The program run by sh, which writes "after" once it has ended, as the
    // next program in the same terminal would.
    static ptyterm::options followed()
    {
        ptyterm::options o = options();
        o.argv = {"sh", "-c", "\"$0\"; s=$?; printf after; exit $s", FLARIX_BINARY};
        return o;
    }

    // The program's pid under the shell of wrapped() or followed().
    static pid_t child(ptyterm::session& s)
    {
        pid_t pid = 0;
        s.waitfor([&](const ptyterm::session&) { return (pid = firstchild(s.pid())) > 0; }, std::chrono::seconds(10));
        return pid;
    }

    // What followed() wrote comes out as plain text: the program left no
    // colour or attribute behind.
    static void plainafter(const ptyterm::session& s)
    {
        for (int row = 0; row < s.rows(); ++row) {
            auto col = s.rowtext(row).find("after");
            if (col == std::string::npos)
                continue;
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(s.background(row, int(col) + i).isdefault) << s.background(row, int(col) + i);
            return;
        }
        ADD_FAILURE() << "nothing came after the program:\n" << s.screentext();
    }

    static bool uniform(const ptyterm::session& s, ptyterm::rgb want)
    {
        auto bg = s.uniformbackground();
        return bg && !bg->isdefault && bg->colour == want;
    }

    static void titlescreen(ptyterm::session& s)
    {
        ASSERT_TRUE(s.waitfor(helpready, std::chrono::seconds(10))) << s.screentext();
    }

    // Starts flashing and waits for the first lit phase.
    static void flashing(ptyterm::session& s)
    {
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        s.send(" ");
        ASSERT_TRUE(s.waitfor([](const ptyterm::session& t) { return uniform(t, white); }, std::chrono::seconds(10)));
    }

    // What every ending must leave behind: echo, line editing, signal keys
    // and output processing back on; out of the alternate screen, with the
    // cursor shown.
    static void restored(const ptyterm::session& s)
    {
        EXPECT_FALSE(s.altscreen());
        EXPECT_TRUE(s.cursorvisible());
        auto t = s.childtermios();
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->c_lflag & ECHO);
        EXPECT_TRUE(t->c_lflag & ICANON);
        EXPECT_TRUE(t->c_lflag & ISIG);
        EXPECT_TRUE(t->c_oflag & OPOST);
    }

    support::tempdir tmp{"flarix-term"};
};
