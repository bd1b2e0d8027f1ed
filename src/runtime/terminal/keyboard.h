// The terminal's keyboard: what the terminal sends, read as it comes and
// decoded into PC key bytes, apart from its answers to the questions the
// program asks, whenever they come. The terminal's own keys for a break,
// quit and suspend act at once, as the terminal would have them act.
#pragma once

#include "runtime/common/fdholder.h"
#include "runtime/common/keydecoder.h"
#include "runtime/terminal/replies.h"
#include "runtime/terminal/tty.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace rt::term {

class keyboard {
public:
    keyboard();

    // Reads what the terminal sends within timeoutms (-1: until something
    // comes) into the key queue, all of it that is there, up to a bound past
    // which keys are dropped, and writes what the terminal takes of the
    // output queued meanwhile. A terminal that has gone away ends the
    // program.
    void read(int timeoutms);
    // The same, waiting until deadline on the monotonic clock at the latest,
    // to the microsecond.
    void readuntil(std::int64_t deadline);
    // Milliseconds until a sequence held back is given out as it stands, or
    // -1 when there is none.
    int pendingms() const;
    // What woke a wait since the last call: a resize, a continue.
    woken takewoken();

    // Sends questions followed by the primary device attributes, which
    // every terminal answers after what was asked before. The answers are
    // taken from the input whenever they come.
    void ask(std::string_view questions);
    // Everything asked has been answered (as far as the terminal answers).
    bool answered() const { return answers.fences >= asked; }
    // Reads until everything asked has been answered, or until deadline.
    void awaitanswers(std::int64_t deadline);
    // When the last questions were asked, on the monotonic clock.
    std::int64_t askedat() const { return lastasked; }
    // The answers so far, and the number of the questions last asked,
    // which answered(n) tells are in.
    replies& got() { return answers; }
    int asks() const { return asked; }
    bool answered(int n) const { return answers.fences >= n; }

    // The text just written may not be on the screen yet: keys but those
    // that leave the help screen are dropped, those waiting and those that
    // come, until the terminal has answered questions asked after the
    // text, which it shows first, or until a terminal that does not answer
    // has had long enough.
    void prove(std::string_view questions);
    // Only the keys that leave the help screen pass, until prove().
    void shut();

    std::deque<unsigned char>& waiting() { return keys; }

private:
    void take(const unsigned char* bytes, std::size_t size);
    // Bytes without the signal keys, through the answers to the decoder.
    void pass(const unsigned char* bytes, std::size_t size);
    void decode(const unsigned char* bytes, std::size_t size, long long atms);
    void act(unsigned char key);
    bool gated() const;
    void dropfrom(std::size_t at);
    // Lets go of what may have been the start of an answer once it has
    // waited long enough.
    void release(long long nowms);
    void wait(std::int64_t deadline, int timeoutms);
    void readpolled(pollfd& p);

    // The waits' timer.
    fdholder timer{::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)};
    keydecoder decoder;
    replies answers;
    int asked = 0;
    std::int64_t lastasked = 0;
    // When the start of a possible answer was last added to.
    long long heldms = 0;
    int proof = 0;
    std::int64_t proofuntil = 0;
    bool closed = false;
    woken woke;
    // The terminal's own keys: break, quit, suspend (0 for none).
    unsigned char intr, quit, susp;
    std::deque<unsigned char> keys;
    // What passed the answers, kept so that reading allocates nothing.
    std::string typed;
};

}  // namespace rt::term
