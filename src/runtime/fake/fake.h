// A run-time for testing the program's own logic: it records every call,
// plays keys from a script and keeps a clock that only delay moves.
#pragma once

#include <deque>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fake {

struct call {
    std::string op;  // "clrscr", "initgraph", "setbkcolor", "sound", "nosound", "delay", "getch"
    long arg = 0;
    bool operator==(const call& o) const { return op == o.op && arg == o.arg; }
};

inline void PrintTo(const call& c, std::ostream* os)
{
    *os << c.op << "(" << c.arg << ")";
}

// exit() unwinds to the test with its status.
struct exited {
    int status;
};

// The program waited for a key that the script never gives.
struct runaway : std::runtime_error {
    using std::runtime_error::runtime_error;
};

extern std::vector<call> calls;
extern std::string text;        // everything written with cout and printf
extern long long clockms;       // advanced by delay only
extern int initresult;          // what the next initgraph reports
extern long kbhits;             // kbhit calls so far

// Keys become waiting once kbhit has been called `after` times; getch takes
// the next scripted key when none is waiting.
void press(const std::string& bytes, long after = 0);
void reset();

}  // namespace fake
