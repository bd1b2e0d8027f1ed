// The title a window or terminal shows while the display flashes: how fast
// it really flashes, and the settings.
//
//   flarix: 15.2 flashes/s (rate 30, 33 ms phases), white, tone off
//
// with ", cycling" and ", slowing down" when those are on; where the display
// shows the phases in whole frames of its refresh, the frames instead:
//
//   flarix: 20.0 flashes/s (rate 40: 2+1 frames at 60 Hz), white, tone off
//
// The flashes a second are measured from when the recent lit phases began,
// not worked out from the rate, so the title tells the truth under load and
// while the phases grow.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace rt {

struct flashsettings {
    int colour = 15;  // of the lit phase
    unsigned phasems = 0;
    int rate = 30;
    bool tone = false;
    bool cycling = false;
    bool slowing = false;
    bool operator==(const flashsettings& o) const
    {
        return colour == o.colour && phasems == o.phasems && rate == o.rate && tone == o.tone &&
               cycling == o.cycling && slowing == o.slowing;
    }
};

// The frames of a cycle as a display shows it, and the display's refresh.
struct shownframes {
    unsigned lit = 0;
    unsigned dark = 0;
    double hertz = 0;
};

// The settings of the flash cycle under way: the colour and phase length it
// was given, and the rest from the program's state.
flashsettings currentsettings(int colour, unsigned phasems);

// The PC's name of a colour index.
const char* colourname(int colour);

std::string titletext(double flashespersecond, const flashsettings& s,
                      const std::optional<shownframes>& frames = std::nullopt);

class flashtitle {
public:
    // Between two updates that only the measurement asks for: about twice a
    // second.
    static constexpr std::int64_t spacingns = 500'000'000;

    // A lit phase began at ns on the monotonic clock.
    void litbegan(std::int64_t ns);
    // Flashes a second over the lit phases of about the last second; until
    // two have been seen, what the phase length gives.
    double flashespersecond(unsigned phasems) const;
    // The title to show now for s, or empty when the one shown stays. A
    // change of the settings shows at once; a new measurement, or a colour
    // or phase that changes by itself (cycling, slowing down), at most every
    // spacingns.
    std::string next(const flashsettings& s, std::int64_t now,
                     const std::optional<shownframes>& frames = std::nullopt);
    // The flashes a second of the title that next() gave last.
    double shown() const { return shownrate; }

private:
    std::deque<std::int64_t> litstarts;
    bool anyshown = false;
    flashsettings shownsettings;
    std::string showntext;
    // The flashes a second the title shows, to a tenth.
    double shownrate = 0;
    std::int64_t shownat = 0;
};

}  // namespace rt
