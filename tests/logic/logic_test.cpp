// The program's logic against the fake run-time: state rules, key commands
// and the calls each flash cycle makes; then pushed to its edges: every key
// byte in every corner of the state, bursts of thousands of keys, and the
// automatic slow-down run all the way past the longest phase.
#include "flasher/flasher.h"
#include "runtime/fake/fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// Drives the flashing program through a fake run-time that queues keys and records calls, and
// compares its globals and those calls with exact expectations. Tests work at one of three levels:
// keystep alone for what a key does to the state, flash followed by keystep for one cycle, or
// flarixmain for a run from title to exit. The globals are shared by all tests, so the fixture
// resets them and the fake before each one, and loops over cases reset them again themselves. Keys
// are queued before the call that reads them, because a test cannot add any while flarixmain runs.
int flarixmain();

namespace {

using fake::call;
using calls = std::vector<call>;

// The globals as a new process holds them once main has set its own, before
// the title screen: main sets neither rd nor freq nor kp, which start at 0.
void startstate()
{
    bkclr = 15;
    flg = 1;
    // persec and wt belong together: 30 per second gives 1000 / 30 = 33 in whole milliseconds, the
    // same 33 that a key leaving the rate alone computes again. A change to one needs a change to
    // the other.
    persec = 30;
    wt = 33.0f;
    ch = 0.5f;
    snd = 0;
    ato = 0;
    rd = 0;
    freq = 0;
    kp = 0;
}

bool quits(int b) { return b == 'q' || b == 'Q'; }
// Q, Esc and Ctrl-D leave the title with 0, Ctrl-C with 130.
bool leavestitle(int b) { return quits(b) || b == 27 || b == 4 || b == 3; }

int runmain()
{
    // An exit in the fake run-time arrives as a thrown fake::exited, so a run that ends that way
    // hands back its status just as a plain return does. Without the catch, the Ctrl-C runs that
    // expect 130 would fail on the exception.
    try {
        return flarixmain();
    } catch (const fake::exited& e) {
        return e.status;
    }
}

// Limits to hold after a key. With persec from 1 to 40, 1000 / persec never divides by zero and
// gives phases from 1000 down to 25 ms. Colour 0 is the dark phase, so the lit colour starts at 1.
void inbounds()
{
    EXPECT_GE(persec, 1);
    EXPECT_LE(persec, 40);
    EXPECT_GE(bkclr, 1);
    EXPECT_LE(bkclr, 15);
}

// Every run, and every round of one, starts afresh from startstate.
class Logic : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    static void fresh()
    {
        // The fake needs resetting as much as the globals do: loops compare the whole call record
        // after a second run, and calls kept from the first would show up in it.
        fake::reset();
        startstate();
    }

    // One cycle and its key step; the calls it made.
    calls cycle()
    {
        // Clearing first keeps the calls of earlier cycles out of the result. keystep comes after
        // flash, so a key taken here shows its effect in the next cycle, not in this one.
        fake::calls.clear();
        flash();
        keystep();
        return fake::calls;
    }

    // Runs the whole program with the keys given: those before the first
    // '|' answer the title screen, each later group arrives after one more
    // cycle.
    int run(const std::string& script)
    {
        long step = 0;
        std::string group;
        bool title = true;
        // The bar added at the end makes the last group go out too. " |s|q" queues the space at
        // step 0, s at 1 and q at 2; empty groups still count a step, so " |||" followed by a key
        // delays that key until three cycles have passed.
        for (char c : script + "|") {
            if (c != '|') {
                group += c;
                continue;
            }
            fake::press(group, title ? 0 : step);
            title = false;
            group.clear();
            ++step;
        }
        return runmain();
    }
};

// The calls of one silent cycle: the colour, then black, for equal times. With the speaker on,
// sound and nosound come in between, so that test spells out its own list.
calls lit(int colour, int ms) { return {{"setbkcolor", colour}, {"delay", ms}, {"setbkcolor", 0}, {"delay", ms}}; }

TEST_F(Logic, FirstCycleIsWhiteFor33msPhases)
{
    EXPECT_EQ(cycle(), lit(15, 33));
}

TEST_F(Logic, KeyCommandsChangeTheState)
{
    // Each row gives the state expected after before() has adjusted a fresh start and keystep has
    // taken one key. wt follows the new rate in whole milliseconds: 'm' gives 1000 / 31 = 32, 'n'
    // gives 1000 / 29 = 34. flash is not run, so 'c' switches rd and leaves the colour at 15. The
    // scan codes in the last rows act because they equal letters, 0x4D being 'M'.
    struct {
        const char* name;
        void (*before)();
        char key;
        short bkclr, persec, snd, rd, ato, flg;
        float wt;
    } cases[] = {
        {"m raises the rate", [] {}, 'm', 15, 31, 0, 0, 0, 1, 32.0f},
        {"M at 40 stays", [] { persec = 40; }, 'M', 15, 40, 0, 0, 0, 1, 25.0f},
        {"n lowers the rate", [] {}, 'n', 15, 29, 0, 0, 0, 1, 34.0f},
        {"N at 1 stays", [] { persec = 1; }, 'N', 15, 1, 0, 0, 0, 1, 1000.0f},
        {"z colour down", [] {}, 'z', 14, 30, 0, 0, 0, 1, 33.0f},
        {"Z at 1 wraps to 15", [] { bkclr = 1; }, 'Z', 15, 30, 0, 0, 0, 1, 33.0f},
        {"x at 15 wraps to 1", [] {}, 'x', 1, 30, 0, 0, 0, 1, 33.0f},
        {"X colour up", [] { bkclr = 4; }, 'X', 5, 30, 0, 0, 0, 1, 33.0f},
        {"s speaker on", [] {}, 's', 15, 30, 1, 0, 0, 1, 33.0f},
        {"S speaker off", [] { snd = 1; }, 'S', 15, 30, 0, 0, 0, 1, 33.0f},
        {"c cycling on", [] {}, 'c', 15, 30, 0, 1, 0, 1, 33.0f},
        {"C cycling off", [] { rd = 1; }, 'C', 15, 30, 0, 0, 0, 1, 33.0f},
        {"a starts the slow-down at 40", [] {}, 'a', 15, 40, 0, 0, 1, 1, 25.0f},
        {"A restarts it", [] { ato = 1; persec = 40; wt = 31.5f; }, 'A', 15, 40, 0, 0, 1, 1, 25.0f},
        {"q ends the loop", [] {}, 'q', 15, 30, 0, 0, 0, 0, 33.0f},
        {"Q keeps the rest", [] { snd = 1; rd = 1; bkclr = 7; }, 'Q', 7, 30, 1, 1, 0, 0, 33.0f},
        {"a digit ends the slow-down", [] { ato = 1; persec = 40; wt = 30.5f; }, '7', 15, 40, 0, 0, 0, 1, 25.0f},
        {"the zero byte ends it too", [] { ato = 1; persec = 40; wt = 30.5f; }, '\0', 15, 40, 0, 0, 0, 1, 25.0f},
        {"page down's scan code quits", [] {}, 0x51, 15, 30, 0, 0, 0, 0, 33.0f},
        {"right arrow's raises the rate", [] {}, 0x4D, 15, 31, 0, 0, 0, 1, 32.0f},
        {"delete's toggles the speaker", [] {}, 0x53, 15, 30, 1, 0, 0, 1, 33.0f},
        {"F7's starts the slow-down", [] {}, 0x41, 15, 40, 0, 0, 1, 1, 25.0f},
        {"F9's toggles cycling", [] {}, 0x43, 15, 30, 0, 1, 0, 1, 33.0f},
        {"shift F5's colour up", [] { bkclr = 3; }, 0x58, 4, 30, 0, 0, 0, 1, 33.0f},
        {"shift F7's colour down", [] { bkclr = 3; }, 0x5A, 2, 30, 0, 0, 0, 1, 33.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.before();
        fake::press(std::string(1, c.key));
        keystep();
        EXPECT_EQ(bkclr, c.bkclr);
        EXPECT_EQ(persec, c.persec);
        EXPECT_EQ(snd, c.snd);
        EXPECT_EQ(rd, c.rd);
        EXPECT_EQ(ato, c.ato);
        EXPECT_EQ(flg, c.flg);
        EXPECT_EQ(wt, c.wt);
        // freq starts at 0, so a match here shows that the key step filled it in, even for a key
        // such as the digit that is no command.
        EXPECT_EQ(freq, short(c.wt));
        EXPECT_EQ(kp, c.key);
    }
}

TEST_F(Logic, NoKeyChangesNothing)
{
    // The counterpart of the digit row above: without a key the slow-down goes on. wt staying at
    // 30.5 also shows that the half-millisecond step is made by flash, not by keystep.
    ato = 1;
    wt = 30.5f;
    keystep();
    EXPECT_EQ(ato, 1);
    EXPECT_EQ(wt, 30.5f);
    EXPECT_EQ(freq, 0);
}

TEST_F(Logic, AutomaticModeSlowsDownByHalfAMillisecondACycle)
{
    fake::press("a");
    keystep();
    std::vector<long> waits, tones;
    // Set directly, because an 's' key would end the slow-down that 'a' has just started.
    snd = 1;
    for (int i = 0; i < 6; ++i) {
        for (const call& c : cycle()) {
            if (c.op == "delay")
                waits.push_back(c.arg);
            if (c.op == "sound")
                tones.push_back(c.arg);
        }
    }
    // wt runs through 25, 25.5, 26, 26.5, 27 and 27.5. Halves round up, 25.5 to 26 and 26.5 to 27,
    // and both phases of a cycle use the same value, hence two delays for each tone.
    EXPECT_EQ(waits, (std::vector<long>{25, 25, 26, 26, 26, 26, 27, 27, 27, 27, 28, 28}));
    EXPECT_EQ(tones, (std::vector<long>{25, 26, 26, 27, 27, 28}));
    EXPECT_EQ(persec, 40);
}

TEST_F(Logic, SpeakerSoundsOnlyInTheLitPhase)
{
    fake::press("s");
    keystep();
    EXPECT_EQ(cycle(), (calls{{"setbkcolor", 15}, {"sound", 33}, {"delay", 33}, {"nosound"}, {"setbkcolor", 0}, {"delay", 33}}));
}

TEST_F(Logic, CyclingWrapsFrom15To1AndNeverShowsBlack)
{
    rd = 1;
    bkclr = 14;
    std::vector<long> colours;
    // A cycle's first call sets the lit colour, and cycling moves on before that call: from 14 the
    // first colour shown is 15, and the next is 1 because 0 would leave the lit phase black.
    for (int i = 0; i < 3; ++i)
        colours.push_back(cycle()[0].arg);
    EXPECT_EQ(colours, (std::vector<long>{15, 1, 2}));
}

TEST_F(Logic, QuitsFromTheTitle)
{
    for (const char* key : {"q", "Q"}) {
        fresh();
        EXPECT_EQ(run(key), 0);
        // Comparing the whole list also rules out any colour, delay or closing nosound, which a
        // run that reaches the loop does make.
        EXPECT_EQ(fake::calls, (calls{{"clrscr"}, {"getch", key[0]}}));
    }
}

TEST_F(Logic, TitleTextEndsOnThePromptWithNoLineEnd)
{
    run("q");
    EXPECT_EQ(fake::text.substr(0, 22), std::string(22, ' '));
    EXPECT_NE(fake::text.find("\n\n                                   FLARIX!\n\n    This program"), std::string::npos);
    EXPECT_NE(fake::text.find("\n\t      30 per second and slowly decreases.  Any key press stops this.\n"), std::string::npos);
    const std::string tail = "WARNING! WARNING! WARNING! WARNING! WARNING! WARNING! WARNING! WARNING!\n"
                             "Rapid screen flashing is known to induce seizures in people who have epilepsy.\n"
                             "If you would like to exit the program now press 'Q'.\n\n"
                             "Press a key to begin.";
    // Checked first because the subtraction below is unsigned and would wrap around if the text
    // were shorter than the tail.
    ASSERT_GE(fake::text.size(), tail.size());
    EXPECT_EQ(fake::text.substr(fake::text.size() - tail.size()), tail);
}

TEST_F(Logic, GraphicsFailureHaltsAfterAKey)
{
    fake::initresult = -3;
    // The space answers the title and k the halt prompt that follows the failed graphics start;
    // run("") adds no key of its own.
    fake::press(" k");
    EXPECT_EQ(run(""), 1);
    const std::string after = "Press a key to begin.Graphics error: Device driver file not found (EGAVGA.BGI)\nPress any key to halt:";
    EXPECT_EQ(fake::text.substr(fake::text.size() - after.size()), after);
    EXPECT_EQ(fake::calls.back(), (call{"getch", 'k'}));
    for (const call& c : fake::calls)
        EXPECT_NE(c.op, "setbkcolor");
}

TEST_F(Logic, QInTheLoopPowersTheSpeakerDownAndReturnsZero)
{
    EXPECT_EQ(run(" |s|q"), 0);
    ASSERT_GE(fake::calls.size(), 3u);
    EXPECT_EQ(calls(fake::calls.end() - 3, fake::calls.end()), (calls{{"delay", 33}, {"getch", 'q'}, {"nosound"}}));
}

TEST_F(Logic, CtrlCEndsAtTheTitleAndWhileFlashing)
{
    // The three bars hold Ctrl-C back until the third cycle, so white is lit three times; at the
    // title it comes before any cycle.
    for (const char* keys : {"\x03", " |||\x03"}) {
        fresh();
        EXPECT_EQ(run(keys), 130);
        int lit = 0;
        for (const call& c : fake::calls)
            lit += c.op == "setbkcolor" && c.arg == 15;
        EXPECT_EQ(lit, keys[0] == 3 ? 0 : 3);
    }
}

TEST_F(Logic, TwoByteKeyAppliesOverTwoCycles)
{
    // Page Down answers the title with its zero byte; its scan code, equal
    // to 'Q', then ends the loop after the first cycle.
    EXPECT_EQ(run(std::string("\0\x51", 2)), 0);
    int cycles = 0;
    for (const call& c : fake::calls)
        cycles += c.op == "setbkcolor" && c.arg != 0;
    EXPECT_EQ(cycles, 1);

    fresh();
    // The length 6 keeps the zero byte, at which a plain literal would end. The first cycle takes
    // the zero, which changes nothing, and the second takes 0x4D, so the third is the first to
    // last 1000 / 31 = 32 ms.
    run(std::string(" |\0\x4D|q", 6));
    std::vector<long> waits;
    for (const call& c : fake::calls)
        if (c.op == "delay")
            waits.push_back(c.arg);
    EXPECT_EQ(waits, (std::vector<long>{33, 33, 33, 33, 32, 32}));
}

TEST_F(Logic, KeysInABurstApplyOnePerCycleInOrder)
{
    run(" |mmmmq");
    std::vector<long> waits;
    for (const call& c : fake::calls)
        if (c.op == "delay")
            waits.push_back(c.arg);
    EXPECT_EQ(waits, (std::vector<long>{33, 33, 32, 32, 31, 31, 30, 30, 29, 29}));
}

TEST_F(Logic, AutomaticModeReachesTheCapWithoutOverflow)
{
    ato = 1;
    // Forty cycles carry wt from 65530 to 65550, past 65535. The delay must then stay at 65535 and
    // the tone at 32767, while wt itself keeps growing.
    wt = 65530.0f;
    snd = 1;
    for (int i = 0; i < 40; ++i)
        cycle();
    std::vector<call> last = cycle();
    EXPECT_EQ(last[1], (call{"sound", 32767}));
    EXPECT_EQ(last[2], (call{"delay", 65535}));
    EXPECT_GT(wt, 65535.0f);
}

TEST_F(Logic, EveryByteAtTheTitle)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        fresh();
        fake::press(std::string(1, char(b)));
        // Ends the runs that the byte itself did not end, after exactly one lit cycle.
        fake::press("q", 1);
        EXPECT_EQ(runmain(), b == 3 ? 130 : 0);
        long lit = std::count_if(fake::calls.begin(), fake::calls.end(),
                                 [](const fake::call& c) { return c.op == "setbkcolor" && c.arg != 0; });
        EXPECT_EQ(lit, leavestitle(b) ? 0 : 1);
    }
}

TEST_F(Logic, EveryByteInEveryCorner)
{
    struct corner {
        const char* name;
        short bkclr, persec, ato, snd, rd;
        float wt;
    } corners[] = {
        {"at the start", 15, 30, 0, 0, 0, 33.0f},
        {"slowest, first colour", 1, 1, 0, 0, 0, 1000.0f},
        {"fastest, last colour", 15, 40, 0, 1, 1, 25.0f},
        {"slowing down past the longest phase", 7, 40, 1, 1, 1, 70000.0f},
    };
    for (const corner& c : corners) {
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(std::string(c.name) + ", byte " + std::to_string(b));
            fresh();
            bkclr = c.bkclr;
            persec = c.persec;
            ato = c.ato;
            snd = c.snd;
            rd = c.rd;
            wt = c.wt;
            fake::press(std::string(1, char(b)));
            if (b == 3) {
                EXPECT_THROW(keystep(), fake::exited);
                continue;
            }
            keystep();
            inbounds();
            // Any key that returns here sets wt from the rate again, so even the corner at 70000,
            // a value too large for a short, comes back to 1000 / 40 = 25.
            EXPECT_EQ(wt, float(short(1000 / persec)));
            EXPECT_EQ(freq, short(wt));
            EXPECT_EQ(flg, quits(b) ? 0 : 1);
            EXPECT_EQ(kp, char(b));
        }
    }
}

TEST_F(Logic, RandomBurstsOfThousandsApplyOnePerCycleInOrder)
{
    // The fixed seed gives the same bursts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        std::string burst(5000, ' ');
        for (char& k : burst) {
            // Bytes that could end the run are drawn again, so that the whole burst is taken
            // before the closing q.
            do
                k = char(rng());
            while (leavestitle((unsigned char)k));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        fresh();
        fake::press(" ");
        fake::press(burst + "q");
        EXPECT_EQ(runmain(), 0);
        std::string taken;
        long cycles = 0;
        for (const fake::call& c : fake::calls) {
            if (c.op == "getch")
                taken += char(c.arg);
            if (c.op == "setbkcolor" && c.arg != 0) {
                ++cycles;
                EXPECT_GE(c.arg, 1);
                EXPECT_LE(c.arg, 15);
            }
            if (c.op == "delay") {
                // A key is waiting in each cycle, so a slow-down begun by 'a' is ended or
                // restarted by the next key and phases stay within 1000 / 40 and 1000 / 1.
                EXPECT_GE(c.arg, 25);
                EXPECT_LE(c.arg, 1000);
            }
        }
        EXPECT_EQ(taken, " " + burst + "q");
        // The space went to the title; the 5000 burst keys and the q take one cycle each, 5001 in
        // all.
        EXPECT_EQ(cycles, long(burst.size()) + 1);
        inbounds();
    }
}

TEST_F(Logic, AutomaticModeRunsPastTheLongestPhase)
{
    snd = 1;
    fake::press("a");
    keystep();
    ASSERT_EQ(wt, 25.0f);
    // 25 ms to 65,535 ms at half a millisecond a cycle, and a little beyond.
    long last = 0, lasthz = 0, cycles = 0;
    while (wt <= 65600.0f) {
        fake::calls.clear();
        flash();
        keystep();
        ++cycles;
        for (const fake::call& c : fake::calls) {
            if (c.op == "delay") {
                ASSERT_GE(c.arg, last);
                ASSERT_LE(c.arg, 65535);
                last = c.arg;
            }
            if (c.op == "sound") {
                ASSERT_GE(c.arg, lasthz);
                ASSERT_LE(c.arg, 32767);
                lasthz = c.arg;
            }
        }
    }
    // From 25, wt reaches 65600 after 131,150 cycles, which still passes the loop's test, and one
    // more takes it to 65600.5. A float holds halves exactly at this size, so comparing for
    // equality below is sound.
    EXPECT_EQ(cycles, (65600 - 25) * 2 + 1);
    EXPECT_EQ(wt, 25.0f + 0.5f * float(cycles));
    EXPECT_EQ(last, 65535);
    EXPECT_EQ(lasthz, 32767);
    EXPECT_EQ(ato, 1);
    EXPECT_EQ(persec, 40);
}

}  // namespace
