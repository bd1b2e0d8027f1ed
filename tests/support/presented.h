// Every frame that a wlroots compositor presents on each of its outputs, as
// its screen copy protocol reports it: when the frame was presented and the
// colour it has at the output's centre. Two streams per output: every
// refresh (a copy asked for makes the compositor present a frame at its next
// refresh, as a monitor scans one out whether anything changed or not), and
// the frames that something was committed to (copies with damage), which
// count a client's commits as the output shows them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace support {

struct presentedframe {
    std::chrono::steady_clock::time_point when;  // presented: CLOCK_MONOTONIC, as steady_clock
    std::uint32_t rgb = 0;   // 0xRRGGBB at the centre
};

struct presentedoutput {
    std::string name;  // as the compositor names it, e.g. "HEADLESS-1"
    int width = 0, height = 0;
    std::vector<presentedframe> every;    // each refresh
    std::vector<presentedframe> damaged;  // each refresh that something was committed to
};

// A colour held from one refresh to the first that showed another: lit (any
// colour but black) or dark, and the refreshes it lasted, its length over
// the output's refresh period.
struct presentedphase {
    std::chrono::steady_clock::time_point start, end;
    bool lit = false;
    unsigned refreshes = 0;
};

// The median time between the output's refreshes within [from, to], in ms.
double refreshperiod(const presentedoutput& o, std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to);

// The phases that the output's refreshes showed, those that start and end
// within [from, to].
std::vector<presentedphase> phasesof(const presentedoutput& o, std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point to);

struct recording;

class recorder {
public:
    // Connects to the compositor at socket (a path, or a name under
    // XDG_RUNTIME_DIR) and records every output it has, from now until
    // stop(), on a thread of its own. Throws std::runtime_error if it cannot
    // connect or the compositor does not offer screen copies.
    explicit recorder(const std::string& socket);
    ~recorder();
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    // Ends the recording and gives what it recorded, outputs in the order
    // the compositor announced them.
    std::vector<presentedoutput> stop();

private:
    std::unique_ptr<recording> s;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

}  // namespace support
