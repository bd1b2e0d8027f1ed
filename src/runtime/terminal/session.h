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

    int fd;
    textstream text{1};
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
// comes) into the key queue. A terminal that has gone away ends the program.
void readkeys(session& s, int timeoutms);

}  // namespace rt::term
