// What a window painted, read back from the screen: a column of pixels down
// the middle of the window, thousands of times a second, each read stamped
// with the monotonic clock; then which reads saw the window wholly in one
// colour and which saw it torn between two.
#pragma once

#include "common.h"
#include "desktop.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The column from the top, as runs of one colour.
struct colourrun {
    std::uint32_t rgb;
    std::uint32_t length;
};
inline bool operator==(const colourrun& a, const colourrun& b)
{
    return a.rgb == b.rgb && a.length == b.length;
}

struct column {
    clock::time_point time;  // midway between the request and its reply
    std::vector<colourrun> runs;
};

// The picture's column x.
column columnof(const image& picture, int x);

// Reads the column on a connection of its own, in a thread of its own, every
// `period`, from construction to destruction. The window's place is looked
// up again every 50 ms, so a resize is followed.
class sampler {
public:
    sampler(const std::string& display, Window w, std::chrono::microseconds period);
    ~sampler();
    sampler(const sampler&) = delete;
    sampler& operator=(const sampler&) = delete;

    std::vector<column> between(clock::time_point from, clock::time_point to) const;

private:
    void loop(Display* d);

    Window window;
    std::chrono::microseconds every;
    std::atomic<bool> stopping{false};
    mutable std::mutex columnslock;
    std::vector<column> columns;
    std::thread reader;
};

// A whole-window colour change: the first read that saw the column's flood
// points all in the new colour.
struct paintchange {
    clock::time_point time;
    std::uint32_t rgb;
    bool lit;
};

struct paints {
    std::uint32_t lit = 0, dark = 0;  // the two colours the middle of the window took most
    std::size_t floodpoints = 0;      // pixels of the column that took both
    std::size_t height = 0;
    std::vector<bool> flood;          // per pixel of the column
    std::vector<paintchange> changes;
    std::size_t reads = 0;
    std::size_t torn = 0;             // reads that saw the flood points in more than one colour
    std::size_t tears = 0;            // runs of torn reads between two whole ones
    double longesttear = 0;           // ms from a run's first torn read to the next whole one
    double period = 0, largestgap = 0;  // ms between reads: median and largest
};

// Nullopt where the middle of the window never changed colour.
std::optional<paints> paintsof(const std::vector<column>& columns);

// The colour all of the flood points show, if they show one.
std::optional<std::uint32_t> wholecolour(const paints& p, const column& c);
// How many of the flood points show each colour; none where the column is of
// another height.
std::map<std::uint32_t, std::size_t> floodcolours(const paints& p, const column& c);

}  // namespace bench
