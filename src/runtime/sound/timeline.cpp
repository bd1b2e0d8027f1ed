/*
 * Keeps pitch changes in a queue sorted by time, which sound(), nosound() and ahead() fill and
 * render() drains, turning each into samples at its place. A foreseen change waits there until a
 * matching call confirms it or withdraw() removes it. Nothing here locks, so calls from several
 * threads need the caller's own exclusion.
 */
#include "runtime/sound/timeline.h"

#include <algorithm>

namespace rt::sound {

namespace {

constexpr std::int64_t billion = 1000000000;
// Changes that nothing renders (no output yet, or none left) are folded into
// the state beyond this many, so that the plan never grows.
constexpr std::size_t kept = 64;

}  // namespace

void timeline::add(const change& c)
{
    // A change goes after those of the same time, so of two made at once the later call has the
    // last word.
    auto at = std::upper_bound(changes.begin(), changes.end(), c.ns,
                               [](std::int64_t ns, const change& o) { return ns < o.ns; });
    changes.insert(at, c);
    while (changes.size() > kept) {
        apply(changes.front().hz);
        changes.pop_front();
    }
}

void timeline::apply(unsigned hz)
{
    if (hz != 0)
        wave.start(hz);
    else
        wave.stop();
    playing = hz;
}

void timeline::sound(unsigned hz, std::int64_t now)
{
    if (hz <= 18)
        return;
    asked = hz;
    starting = false;
    // A burst foreseen for 500 ms and called for at 503 ms stays at 500 and takes only the pitch;
    // once render() has consumed it, the call is added at its own time instead.
    for (change& c : changes) {
        if (c.foreseen && c.hz != 0) {
            c.hz = hz;
            c.foreseen = false;
            c.called = true;
            return;
        }
    }
    add({now, hz, false, true});
}

void timeline::nosound(std::int64_t now)
{
    asked = 0;
    // The call may come before the end it confirms is presented, which
    // keeps its time.
    for (change& c : changes) {
        if (c.foreseen && c.hz == 0) {
            c.foreseen = false;
            c.called = true;
            return;
        }
    }
    add({now, 0, false, true});
}

void timeline::ahead(std::int64_t begins, std::int64_t deadline, bool lit, std::int64_t now)
{
    // A burst the calls did not confirm by now was foreseen wrongly.
    withdraw(now);
    bool moved = false;
    for (change& c : changes) {
        if (c.called && c.ns < begins) {
            c.ns = begins;
            moved = true;
        }
        c.foreseen = false;
        c.called = false;
    }
    // Stable, because moved changes share one time: silence at 100 and a tone at 101, both moved
    // to 116, must still end in the tone.
    if (moved)
        std::stable_sort(changes.begin(), changes.end(),
                         [](const change& a, const change& b) { return a.ns < b.ns; });
    if (lit) {
        litpitch = asked;
        if (asked != 0)
            add({deadline, 0, true});
    } else if (asked == 0 && litpitch != 0) {
        add({deadline, litpitch, true});
        starting = true;
    }
}

bool timeline::withdraw(std::int64_t now)
{
    if (!starting)
        return false;
    starting = false;
    const auto before = changes.size();
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const change& c) { return c.foreseen && c.hz != 0; }),
                  changes.end());
    // A burst that was made into samples already is cut now.
    if (changes.size() != before)
        return false;
    // asked is 0 here, as a burst is foreseen only in silence and sound() clears starting.
    add({now, asked, false});
    return true;
}

void timeline::silence(std::int64_t silenced)
{
    while (!changes.empty() && changes.front().ns <= silenced)
        changes.pop_front();
    asked = 0;
    litpitch = 0;
    starting = false;
    // Tested before apply() clears playing; if it was quiet already, the earlier time stands.
    if (playing != 0)
        quiet = silenced;
    apply(0);
}

void timeline::render(std::int16_t* out, std::size_t frames, std::int64_t heard)
{
    std::size_t done = 0;
    while (!changes.empty()) {
        const change& c = changes.front();
        // A change that is overdue lands on the first sample. The queue's order keeps at from
        // falling below done, where the unsigned subtraction below would wrap.
        const std::int64_t at = c.ns <= heard ? 0 : (c.ns - heard) * std::int64_t(squarewave::rate) / billion;
        if (std::uint64_t(at) >= frames)
            break;
        wave.fill(out + done, std::size_t(at) - done);
        done = std::size_t(at);
        if (playing != 0 && c.hz == 0)
            quiet = heard + std::int64_t(done) * billion / squarewave::rate;
        apply(c.hz);
        changes.pop_front();
    }
    wave.fill(out + done, frames - done);
}

std::int64_t timeline::quietsince() const
{
    return playing != 0 || std::any_of(changes.begin(), changes.end(), [](const change& c) { return c.hz != 0; })
               ? -1
               : quiet;
}

}  // namespace rt::sound
