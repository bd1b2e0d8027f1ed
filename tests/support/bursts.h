// Runs of tone in 16-bit samples at 48 kHz, and the pitch of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

inline constexpr double samplerate = 48000;

struct burst {
    std::size_t begin, end;  // samples
    double hz;               // 0: too short to hold a half period

    double ms() const { return double(end - begin) * 1000 / samplerate; }
};

// A silence shorter than a millisecond is within the wave (a sample
// straddling an edge may be 0).
inline std::vector<burst> bursts(const std::vector<std::int16_t>& s)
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
            b.hz = samplerate / (2 * (last - first) / halves);
    }
    return found;
}

}  // namespace support
