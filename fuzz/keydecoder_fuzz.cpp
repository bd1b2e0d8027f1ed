// libFuzzer target for the key decoder. The input is what a terminal sent;
// it is fed whole, in pieces at one time, in pieces closer together than the
// timeout, and in pieces at times of every sort (late, early, far apart).
// Where the pieces fall and when is drawn from the input itself, so a failing
// input replays as it failed.
#include "runtime/common/keydecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

namespace {

using rt::keydecoder;
using bytes = std::deque<unsigned char>;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

class draw {
public:
    draw(const std::uint8_t* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            state_ = (state_ ^ data[i]) * 0x100000001B3ull;
    }
    // splitmix64
    std::uint64_t next()
    {
        std::uint64_t z = state_ += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return std::size_t(next() % n); }

private:
    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

void pendingbounded(const keydecoder& d, long long now)
{
    const int p = d.pendingms(now);
    check(p == -1 || (p >= 0 && p <= keydecoder::timeoutms));
}

// Feeds the input in pieces from time t on, each next time drawn by step
// from the last one.
template <class Step>
bytes pieces(const std::uint8_t* data, std::size_t size, draw& r, Step step, long long t)
{
    keydecoder d;
    bytes out;
    long long latest = t;
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(size - at, 1 + r.below(16));
        d.feed(data + at, n, t, out);
        pendingbounded(d, t);
        check(out.size() <= at + n);
        at += n;
        latest = std::max(latest, t);
        t = step(t);
    }
    d.expire(latest + keydecoder::timeoutms, out);
    check(d.pendingms(latest + keydecoder::timeoutms) == -1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    draw r(data, size);

    keydecoder whole;
    bytes expected;
    whole.feed(data, size, 0, expected);
    pendingbounded(whole, 0);
    whole.expire(keydecoder::timeoutms, expected);
    check(whole.pendingms(keydecoder::timeoutms) == -1);
    // A key never takes more bytes out than went in.
    check(expected.size() <= size);

    // Without an ESC every byte is a key of its own.
    if (std::find(data, data + size, 0x1B) == data + size) {
        check(expected.size() == size);
        for (std::size_t i = 0; i < size; ++i)
            check(expected[i] == (data[i] == 0x7F ? 8 : data[i]));
    }

    // Where the reads split the input makes no difference while no gap
    // reaches the timeout.
    check(pieces(data, size, r, [](long long now) { return now; }, 0) == expected);
    check(pieces(data, size, r, [&r](long long now) { return now + (long long)r.below(keydecoder::timeoutms); }, 1000)
          == expected);

    // Any clock at all: late, stepped back, or a day later.
    auto anytime = [&r](long long now) {
        switch (r.below(4)) {
        case 0:
            return now - (long long)r.below(1000);
        case 1:
            return now + 86'400'000;
        default:
            return now + (long long)r.below(3 * keydecoder::timeoutms);
        }
    };
    check(pieces(data, size, r, anytime, (long long)r.below(1u << 20)).size() <= size);
    return 0;
}
