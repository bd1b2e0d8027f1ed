// The tone as a desktop plays it: build/flarix at rate 40 with S pressed,
// its tone going to a private sound server (tests/support/soundserver.h)
// whose null sink's monitor is recorded, each sample timed on the monotonic
// clock, against the colour changes of the lit phases as the pty harness read
// them. Also what the stream costs flarix and the server with the tone off
// and on, and how long Q takes with the server stopped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {
struct tonefit;
}

namespace bench {

// How the tone of a run kept to its lit phases.
struct tonetiming {
    std::size_t litphases = 0;
    // Per lit phase with a tone: its start to the first sample, the dark
    // phase's start to the end of the last, ms.
    std::vector<double> on, off;
    std::vector<double> hz;  // each lit phase's pitch
    int offby3 = 0;          // lit phases whose tone starts or ends more than 3 ms off
    int holes = 0;           // lit phases whose tone has a gap
    int silent = 0;          // lit phases without a tone
    int indark = 0;          // bursts that begin in no lit phase
};

// The figures of bursts fitted to that many lit phases.
tonetiming timingof(std::size_t litphases, const support::tonefit& f);

// The lit phases are the colour changes as the terminal read them.
struct toneroute : tonetiming {
    std::string name;   // the server, and how flarix reaches it
    std::string note;   // why there are no figures, or empty
    std::string socket;  // of the server, that flarix played through
    // Share of a core while flashing at rate 40, the tone never switched on
    // and then on: flarix's, and all of the server's processes'.
    double flarixoff = 0, serveroff = 0, flarixon = 0, serveron = 0;
    // Q to the end of the program, ms, with the server running and stopped
    // (SIGSTOP); nullopt: not within tonequitlimit.
    std::optional<double> quit, quitstopped;
};

inline constexpr double tonequitlimitms = 5000;

struct tonesizes {
    double seconds = 30;      // recorded at rate 40
    double costseconds = 10;  // processor time measured, tone off and tone on each
};

// PulseAudio, PipeWire through pipewire-pulse, PipeWire natively and ALSA
// through its plugin for PulseAudio; a
// route whose server cannot be started has a note instead of figures.
std::vector<toneroute> toneruns(const tonesizes& sizes, const std::function<void(const std::string&)>& say);

}  // namespace bench
