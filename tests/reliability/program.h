// What the end-to-end reliability tests share: build/flarix under the pty
// harness, the checks of a terminal given back, and what /proc tells about
// the running program.
#pragma once

#include "support/files.h"
#include "support/restored.h"
#include "support/ptyterm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reliability {

using namespace std::chrono_literals;
using ptyterm::exitstatus;
using ptyterm::rgb;
using ptyterm::session;

// The colours of the driver file the build writes, by index.
inline const rgb palette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
inline const rgb white = palette[15];
inline const rgb black = palette[0];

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

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Keeps the terminal read for the whole of span.
inline void drain(session& s, std::chrono::milliseconds span)
{
    const auto until = ptyterm::clock::now() + span;
    s.waitfor([until](const session&) { return ptyterm::clock::now() >= until; }, span + 1s);
}

// A number from /proc/PID/FILE on the line that starts with `name`, or -1.
inline long long procnumber(pid_t pid, const char* file, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size(), name) == 0)
            return std::atoll(line.c_str() + name.size());
    return -1;
}

inline long long rsskb(pid_t pid) { return procnumber(pid, "status", "VmRSS:"); }
inline long long bytesread(pid_t pid) { return procnumber(pid, "io", "rchar:"); }

// The process state letter of /proc/PID/stat, and its user plus system time.
inline char procstate(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

inline double cpuseconds(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Whether the child has ended, without reaping it or reading its terminal.
inline bool ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class program : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/flarix-rel-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        tmp = templ;
        // The aborting signals would leave cores in the build folder.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    void TearDown() override { removetree(tmp); }

    static ptyterm::options options(int rows = 25, int cols = 80)
    {
        ptyterm::options o;
        o.argv = {FLARIX_BINARY};
        o.cwd = BUILD_DIR;
        o.rows = rows;
        o.cols = cols;
        o.env.push_back({"COLORTERM", "truecolor"});
        o.env.push_back({"SDL_AUDIODRIVER", "dummy"});
        return o;
    }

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
    static pid_t child(session& s)
    {
        const std::string children = "/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) + "/children";
        pid_t pid = 0;
        s.waitfor([&](const session&) { return (pid = pid_t(std::atol(slurp(children).c_str()))) > 0; }, 10s);
        return pid;
    }

    // What followed() wrote comes out as plain text: the program left no
    // colour or attribute behind.
    static void plainafter(const session& s)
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

    static bool uniform(const session& s, rgb want)
    {
        auto bg = s.uniformbackground();
        return bg && !bg->isdefault && bg->colour == want;
    }

    static void title(session& s) { ASSERT_TRUE(s.waitfortext("Press a key to begin.", 10s)); }

    // Starts flashing and waits for the first lit phase.
    static void flashing(session& s)
    {
        ASSERT_NO_FATAL_FAILURE(title(s));
        s.send(" ");
        ASSERT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    }

    static void restored(const ptyterm::session& s) { expectrestored(s); }

    std::string tmp;
};

}  // namespace reliability
