// Everything the terminal edition keeps while the program runs. Made on the
// first call into the run-time; its end puts the terminal back.
#pragma once

#include "runtime/common/clock.h"
#include "runtime/common/driver.h"
#include "runtime/common/keydecoder.h"
#include "runtime/common/textstream.h"

#include <deque>
#include <string>

namespace rt::term {

enum class colours { direct, ansi16, linuxconsole };

struct session {
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Before fd: it takes note of a standard output closed at exec, which
    // opening the terminal then fills.
    textstream text{1};
    int fd;
    keydecoder decoder;
    std::deque<unsigned char> keys;
    phaseclock clock;
    int result = 0;
    colours mode = colours::ansi16;
    palette pal{};
    std::string fill;
};

session& current();

long long nowms();

// Reads what the terminal has sent within timeoutms (-1: until something
// comes) into the key queue, all of it that is there, up to a bound past
// which keys are dropped. A terminal that has gone away ends the program.
void readkeys(session& s, int timeoutms);

}  // namespace rt::term
