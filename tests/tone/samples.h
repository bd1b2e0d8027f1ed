// Tones as the tests read them: 16-bit samples at 48 kHz, the pitch that the
// PC timer makes, and the runs of tone found in the samples.
#pragma once

#include "runtime/common/tone.h"
#include "support/bursts.h"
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

using support::burst;
using support::bursts;
