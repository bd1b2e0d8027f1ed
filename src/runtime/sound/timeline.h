// The tone as a plan on the monotonic clock: what the program asked for and
// when, and what the phase plan lets one foresee, turned into samples for
// the time at which they will be heard.
//
// What is heard at t was made at t minus the output's delay, so a change
// that is made only when the program calls for it sounds that much late.
// The phase plan says one phase ahead when the current phase ends: a tone
// that sounds in a lit phase is foreseen to stop at its end, and a dark
// phase after a lit one with a tone is foreseen to end in a burst at the
// same pitch. The program's own calls then confirm (and correct the pitch
// of) what was foreseen. A key, read at the end of a dark phase, may change
// anything: one that is waiting or read withdraws the burst foreseen, and
// then the next call alone counts. The foreseen end of a burst always holds,
// as the lit phase ends with nosound() whatever is typed.
#pragma once

#include "runtime/common/tone.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace rt::sound {

class timeline {
public:
    // The program's calls, at now. hz of 18 or less changes nothing.
    void sound(unsigned hz, std::int64_t now);
    void nosound(std::int64_t now);
    // A phase began its wait at now; it shows from begins to deadline. What
    // the calls since the last wait asked for goes with it: where the phase
    // shows after the calls (a frame the compositor presents later), that
    // sounds from begins on.
    void ahead(std::int64_t begins, std::int64_t deadline, bool lit, std::int64_t now);
    // A key waits, or was read. True if the burst withdrawn was made into
    // samples already: once the program's calls that follow the key have
    // been made, the output then drops what it holds and makes it again.
    bool withdraw(std::int64_t now);
    // Everything up to silenced is silence, whatever was asked before it.
    void silence(std::int64_t silenced);

    // frames samples, the first of which is heard at heard.
    void render(std::int16_t* out, std::size_t frames, std::int64_t heard);
    // The time from which nothing has sounded and nothing is planned, or -1
    // while a tone sounds or is to come.
    std::int64_t quietsince() const;

private:
    struct change {
        std::int64_t ns;
        unsigned hz;  // 0: silence
        bool foreseen;
        bool called = false;  // made or confirmed by a call since the last wait
    };
    void add(const change& c);
    void apply(unsigned hz);

    std::deque<change> changes;  // in time order, not yet made into samples
    unsigned asked = 0;  // what the program's last call asked for
    unsigned litpitch = 0;  // the pitch of the last lit phase, 0 if none
    bool starting = false;  // a burst is foreseen, whether made yet or not
    squarewave wave;
    unsigned playing = 0;  // what the samples made last hold
    std::int64_t quiet = 0;  // when playing turned 0
};

}  // namespace rt::sound
