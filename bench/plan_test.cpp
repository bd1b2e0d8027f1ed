// The phase plan against the program itself: the same keys, at the same
// cycles, must give the same waits, or the benchmark measures every phase
// against a wrong length.
#include "plan.h"

#include "flasher/flasher.h"
#include "runtime/fake/fake.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

int flarixmain();

namespace {

// Keys that arrive together, then the cycles that pass before the next ones.
struct burst {
    std::string keys;
    long cycles;
};

// The waits flarix makes, started with a space and given the bursts, the
// first at the end of its first cycle; the last burst ends with Q.
std::vector<long> programwaits(const std::vector<burst>& script)
{
    fake::reset();
    fake::press(" ");
    long cycle = 1;
    for (const burst& b : script) {
        fake::press(b.keys, cycle);
        cycle += b.cycles;
    }
    try {
        EXPECT_EQ(flarixmain(), 0);
    } catch (const fake::exited& e) {
        ADD_FAILURE() << "exit(" << e.status << ")";
    }
    std::vector<long> waits;
    for (const fake::call& c : fake::calls)
        if (c.op == "delay")
            waits.push_back(c.arg);
    return waits;
}

// The same as the plan has them: both phases of each cycle, and a key read
// at its end while any is unread, up to the Q.
std::vector<long> planwaits(const std::vector<burst>& script, bench::phaseplan& plan)
{
    std::vector<long> waits;
    std::deque<char> unread;
    long arrives = 1;
    std::size_t next = 0;
    for (long cycle = 1; cycle < 10000; ++cycle) {
        const unsigned length = plan.nextcycle();
        waits.insert(waits.end(), 2, long(length));
        if (next < script.size() && cycle == arrives) {
            unread.insert(unread.end(), script[next].keys.begin(), script[next].keys.end());
            arrives += script[next++].cycles;
        }
        if (unread.empty())
            continue;
        const char k = unread.front();
        unread.pop_front();
        plan.key(k);
        if (k == 'q' || k == 'Q')
            break;
    }
    return waits;
}

TEST(PhasePlan, WaitsAsLongAsTheProgramForTheSameKeys)
{
    const std::vector<burst> script = {
        {"", 3},                        // rate 30
        {std::string(12, 'M'), 14},     // up against 40
        {std::string(42, 'n'), 44},     // down against 1
        {"A", 9},                       // the slow-down from 40
        {"X", 3},                       // any key ends it
        {"a", 5},
        {std::string("\0\x4D", 2), 4},  // a two-byte key: its zero ends it, its scan code is M
        {"szcN", 6},                    // keys that leave the rate alone, then one that lowers it
        {"mA", 4},
        {"Nq", 1},
    };
    bench::phaseplan plan;
    const std::vector<long> planned = planwaits(script, plan);
    EXPECT_EQ(programwaits(script), planned);
    EXPECT_EQ(plan.rate(), persec);
}

}  // namespace
