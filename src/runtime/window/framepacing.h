// Phases in whole frames of a display's refresh: how many frames each phase
// lasts, and when each is to be presented.
//
// Every flash of one setting has the same lit and dark frame counts, since a
// count that changes from one flash to the next changes the duty cycle and
// adds a flicker of its own (rate 40 at 60 Hz shown 2+1, 1+2, 2+1, ... is a
// light at 10 Hz on top of the 20 Hz asked for). The counts are the nearest
// to the plan, which keeps the mean phase within half a frame a cycle of it.
// Where that is more than 0.5% off, a frame is added to or left out of some
// dark phases, spread evenly, but only where the dark phase is at least
// correctionframes long: one frame then changes it by a tenth at most, which
// the eye takes for no change; a shorter dark phase keeps its count, and the
// title says the rate as shown. While the plan itself changes (the
// slow-down), the counts follow it cycle by cycle with the rounding carried
// over, so its mean is the plan's.
#pragma once

#include "runtime/common/edition.h"

#include <cstdint>

namespace rt::win {

struct framesplit {
    unsigned lit = 0;
    unsigned dark = 0;
    bool operator==(const framesplit& o) const { return lit == o.lit && dark == o.dark; }
};

// The dark phases that short take no frame added or left out.
constexpr unsigned correctionframes = 10;

// The whole frames of periodns nearest to a lit phase of litns and a cycle
// of litns + darkns, at least one frame each; a cycle that would flash more
// than a tenth faster than the plan takes a frame more.
framesplit splitframes(double litns, double darkns, double periodns);

// How far the cycle that split shows is from the plan's, as a fraction of it.
double splitoff(const framesplit& split, double litns, double darkns, double periodns);

// Frame counts phase by phase. The lit and dark phases of a cycle come in
// turn; lit says which one this is, changing that the plan is changing by
// itself (the slow-down), as against being steady or changed by a key.
class framepacer {
public:
    unsigned next(unsigned ms, bool lit, bool changing, double periodns);
    // The counts of the cycle under way.
    framesplit split() const { return current; }

private:
    // The steady counts of the setting, and those of the cycle under way,
    // which a correction may have changed.
    framesplit base;
    framesplit current;
    unsigned litms = 0;
    bool steady = false;
    // The plan's time not shown yet, in nanoseconds: rounding carried over
    // while the plan changes, or while corrections are made.
    double carry = 0;
};

// Where on a display's frame grid each phase is presented. Times are
// nanoseconds on the monotonic clock; the grid is learned from the times
// commits were presented, and its period from the intervals between them,
// starting from the display's nominal refresh.
class frameschedule final : public framedphases {
public:
    explicit frameschedule(double nominalperiodns);
    ~frameschedule() = default;

    // A commit was presented at ns; phase: the one that began the phase
    // under way, as against one made only to learn the grid.
    void presented(std::int64_t ns, bool phase);
    // Whether the period has been measured over enough frames that a phase
    // of any length is placed right.
    bool calibrated() const { return measuredframes >= calibrationframes; }
    double period() const;

    std::int64_t next(unsigned ms, bool lit, bool changing, std::int64_t now) override;
    // When the phase that next() began is to be committed: half a frame
    // before it is presented, so that jitter either way lands it on its
    // frame.
    std::int64_t commitat() const;
    // When the phase after it is to be committed.
    std::int64_t nextcommitat() const;
    std::int64_t begins() const override { return start; }
    // Whether the phase that next() began has been presented, as heard.
    bool shown() const { return !awaited; }
    shownframes frames() const override;
    framesplit split() const { return pacer.split(); }
    // The grid starts afresh with the next phase (after a stop).
    void restart() { running = false; }
    // The frame of the grid nearest to ns; ns itself until a presentation
    // has been seen.
    std::int64_t nearestframe(std::int64_t ns) const;

private:
    static constexpr std::int64_t calibrationframes = 16;

    double nominal;
    framepacer pacer;
    // The last presentation seen, and the one before.
    std::int64_t anchor = 0;
    bool anchored = false;
    // The measured intervals: their sum and their length in frames.
    double measuredns = 0;
    std::int64_t measuredframes = 0;
    bool running = false;
    // Whether the presentation of the phase under way is still to be heard.
    bool awaited = false;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A display that shows the phases of another, the leading one, on its own
// frame grid: every phase begins on its refresh nearest to when the leading
// display presents it, so that all change for the same phase, and at least a
// refresh after the phase before, so that none is lost.
class framefollower {
public:
    // The frame of grid that the phase the leading display presents at ns is
    // to be presented on: none before soonest, the first that a commit can
    // still reach.
    std::int64_t place(std::int64_t ns, const frameschedule& grid, std::int64_t soonest);
    // The next phase is placed afresh (after a stop).
    void restart() { placed = false; }

private:
    bool placed = false;
    std::int64_t last = 0;  // the frame the last phase was placed on
};

// The frames of a following display of periodns for the leading display's
// cycle leading: the nearest whole refreshes to its lit and dark phases (the
// commits that keep in step add or leave out one now and then), for the
// title, which so stays for a setting.
shownframes followingframes(const shownframes& leading, double periodns);

}  // namespace rt::win
