// Tones as the tests read them: 16-bit samples at 48 kHz, the pitch that the
// PC timer makes, and the runs of tone found in the samples.
#pragma once

#include "runtime/common/tone.h"
#include "support/files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using samples = std::vector<std::int16_t>;

constexpr double rate = rt::squarewave::rate;

// The wave's pitch as the PC timer makes it.
inline double pchz(unsigned hz)
{
    return 1193181.0 / double(1193181 / hz);
}

inline samples fill(rt::squarewave& w, std::size_t frames)
{
    samples s(frames);
    w.fill(s.data(), frames);
    return s;
}

// The samples of a file that SDL's file output wrote.
inline samples readsamples(const std::string& path)
{
    const std::string bytes = slurp(path);
    samples s(bytes.size() / 2);
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(s.size() * 2), reinterpret_cast<char*>(s.data()));
    return s;
}

struct burst {
    std::size_t begin, end;  // samples
    double hz;

    double ms() const { return double(end - begin) * 1000 / rate; }
};

// Runs of tone; a silence shorter than a millisecond is within the wave (a
// sample straddling an edge may be 0).
inline std::vector<burst> bursts(const samples& s)
{
    std::vector<burst> found;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0)
            continue;
        if (!found.empty() && i - found.back().end < 48)
            found.back().end = i + 1;
        else
            found.push_back({i, i + 1, 0});
    }
    // The pitch from the mean half-period. A tone starts from silence at its
    // rising edge, at the start of its first sample, so that edge counts too:
    // a 25 ms burst of 25 Hz holds only one crossing of its own.
    for (burst& b : found) {
        double first = double(b.begin) - 0.5, last = first;
        int halves = 0;
        for (std::size_t i = b.begin + 1; i < b.end; ++i) {
            if (s[i - 1] == 0 || s[i] == 0 || (s[i - 1] > 0) == (s[i] > 0))
                continue;
            last = double(i - 1) + double(s[i - 1]) / double(s[i - 1] - s[i]);
            ++halves;
        }
        if (halves > 0)
            b.hz = rate / (2 * (last - first) / halves);
    }
    return found;
}
