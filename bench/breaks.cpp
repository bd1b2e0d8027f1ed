#include "breaks.h"

#include "watched.h"

#include <csignal>
#include <stdexcept>

using namespace std::chrono_literals;

namespace bench {

namespace {

struct setup {
    std::string label;
    std::vector<std::string> argv;
    bool title;        // opens with the help screen
    std::string keys;  // sent once it flashes
    double phase;      // ms, once the keys have taken effect
    bool kill;         // also ended with SIGKILL
};

// Waits until the phases are as long as s says, then for a random point of
// the cycle that a lit phase begins; gives the point, in ms into the cycle.
double reach(watched& w, const setup& s, std::mt19937& random)
{
    const double cycle = 2 * s.phase;
    if (s.title) {
        w.until([&] { return helpshown(w.session()); }, 10s, s.label + ": the help text");
        w.send(" ");
    }
    w.until([&] { return !w.changes().empty() && !isblack(w.changes().back().colour); }, 10s, s.label + ": flashing");
    w.send(s.keys);
    // A phase that has lasted most of its length: the keys have all been read.
    w.until(
        [&] {
            const auto& c = w.changes();
            return c.size() >= 2 && ms(c.end()[-1].time - c.end()[-2].time) > 0.9 * s.phase;
        },
        60s, s.label + ": phases of " + std::to_string(int(s.phase)) + " ms");
    const std::size_t seen = w.changes().size();
    w.until([&] { return w.changes().size() > seen && !isblack(w.changes().back().colour); },
            std::chrono::milliseconds(long(3 * cycle)), s.label + ": a lit phase");
    const clock::time_point lit = w.changes().back().time;
    const double offset = std::uniform_real_distribution<double>(0, cycle)(random);
    const auto at = lit + std::chrono::microseconds(long(offset * 1000));
    w.until([&] { return clock::now() >= at; }, std::chrono::milliseconds(long(2 * cycle)), s.label, at);
    return offset;
}

// Ctrl-C at a random point of the cycle.
void sample(const setup& s, std::mt19937& random, breaks& out)
{
    ptyterm::options o = flarixoptions({});
    o.argv = s.argv;
    watched w(o);
    const double offset = reach(w, s, random);
    const clock::time_point sent = clock::now();
    w.send("\x03");
    std::optional<double> restored;
    ptyterm::session& pty = w.session();
    while (!pty.exitstatus()) {
        checkstop();
        if (ms(clock::now() - sent) > 10000)
            throw std::runtime_error(s.label + ": Ctrl-C did not end it within 10 s");
        pty.pump(1ms);
        if (!restored && !pty.altscreen())
            restored = ms(pty.chunks().back().time - sent);
    }
    const double ended = ms(clock::now() - sent);
    if (*pty.exitstatus() != ptyterm::exitstatus::exited(130))
        throw std::runtime_error(s.label + ": Ctrl-C did not end it with status 130");
    out.offsets.push_back(offset);
    out.restored.push_back(restored.value_or(ended));
    out.ended.push_back(ended);
}

// SIGKILL there instead: the program writes nothing more, and what gives the
// terminal back is its helper.
void killsample(const setup& s, std::mt19937& random, breaks& out)
{
    ptyterm::options o = flarixoptions({});
    o.argv = s.argv;
    watched w(o);
    const double offset = reach(w, s, random);
    ptyterm::session& pty = w.session();
    const clock::time_point sent = clock::now();
    pty.signal(SIGKILL);
    while (pty.altscreen() || !pty.cursorvisible()) {
        checkstop();
        if (ms(clock::now() - sent) > 10000)
            throw std::runtime_error(s.label + ": the terminal was not given back within 10 s of SIGKILL");
        pty.pump(1ms);
    }
    const double restored = ms(pty.chunks().back().time - sent);
    if (pty.waitexit(10s) != ptyterm::exitstatus::killed(SIGKILL))
        throw std::runtime_error(s.label + ": SIGKILL did not end it");
    out.killoffsets.push_back(offset);
    out.killed.push_back(restored);
}

}  // namespace

std::vector<breaks> breakruns(std::size_t samples, std::mt19937& random)
{
    const setup setups[] = {
        {"rate 30", {FLARIX_BINARY}, true, "", 33, true},
        {"rate 1 (N 29 times)", {FLARIX_BINARY}, true, std::string(29, 'N'), 1000, false},
        {"automatic slow-down after days: phases of 3000 ms", {LONGPHASES_BINARY}, false, "", 3000, false},
    };
    std::vector<breaks> all;
    for (const setup& s : setups) {
        breaks b{s.label, 2 * s.phase, {}, {}, {}, {}, {}};
        for (std::size_t i = 0; i < samples; ++i)
            sample(s, random, b);
        for (std::size_t i = 0; s.kill && i < samples; ++i)
            killsample(s, random, b);
        all.push_back(b);
    }
    return all;
}

}  // namespace bench
