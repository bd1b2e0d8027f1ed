// The terminal's keyboard: what the terminal sends, read as it comes and
// decoded into PC key bytes, apart from its answers to the questions asked
// at graphics start-up.
#pragma once

#include "runtime/common/fdholder.h"
#include "runtime/common/keydecoder.h"
#include "runtime/terminal/replies.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace rt::term {

class keyboard {
public:
    // Reads what the terminal sends within timeoutms (-1: until something
    // comes) into the key queue, all of it that is there, up to a bound past
    // which keys are dropped. A terminal that has gone away ends the program.
    void read(int timeoutms);
    // The same, waiting until deadline on the monotonic clock at the latest,
    // to the microsecond.
    void readuntil(std::int64_t deadline);
    // Milliseconds until an unfinished sequence is given out as it stands,
    // or -1 when there is none.
    int pendingms() const;

    // Sends questions and reads until their answers are in, or a second has
    // passed. Keys typed meanwhile stay queued.
    const replies& ask(std::string_view questions);

    std::deque<unsigned char>& waiting() { return keys; }

private:
    void take(const unsigned char* bytes, std::size_t size);
    // Reads what poll found on the terminal, n being what it returned.
    void readpolled(pollfd& p, int n);

    // The waits' timer.
    fdholder timer{::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)};
    keydecoder decoder;
    // While the terminal is asked what it can show, its answers are taken
    // out of what it sends.
    bool asking = false;
    replies answers;
    std::deque<unsigned char> keys;
};

}  // namespace rt::term
