// The program's logic on the fake run-time, pushed to its edges: every key
// byte in every corner of the state, bursts of thousands of keys, and the
// automatic slow-down run all the way past the longest phase.
#include "flasher/flasher.h"
#include "runtime/fake/fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// Queues keys for the program's logic, runs it in this process and judges it by the calls the fake
// run-time recorded and the globals left behind. Two tests go through the whole of flarix_main()
// by way of runmain(); the other two write the globals themselves and call keystep() directly, one
// of them alternating it with flash(). Each run begins with fake::reset(), and its keys are queued
// before the code that reads them is called.
int flarix_main();

namespace {

bool quits(int b) { return b == 'q' || b == 'Q'; }

int runmain()
{
    // An exit through the run-time arrives as an exception carrying its status, so both ways of
    // ending give one number to compare.
    try {
        return flarix_main();
    } catch (const fake::exited& e) {
        return e.status;
    }
}

void inbounds()
{
    // A persec of 0 would make 1000 / persec divide by zero, and a bkclr of 0 would make a lit
    // phase look like a dark one.
    EXPECT_GE(persec, 1);
    EXPECT_LE(persec, 40);
    EXPECT_GE(bkclr, 1);
    EXPECT_LE(bkclr, 15);
}

TEST(logic, everybyteatthetitle)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        fake::reset();
        fake::press(std::string(1, char(b)));
        fake::press("q", 1);
        EXPECT_EQ(runmain(), 0);
        long lit = std::count_if(fake::calls.begin(), fake::calls.end(),
                                 [](const fake::call& c) { return c.op == "setbkcolor" && c.arg != 0; });
        // One lit phase shows that the byte began the flashing before the q ended it. Byte 3
        // counts as an ordinary key here, unlike in keystep().
        EXPECT_EQ(lit, quits(b) ? 0 : 1);
    }
}

TEST(logic, everybyteineverycorner)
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
            fake::reset();
            bkclr = c.bkclr;
            persec = c.persec;
            ato = c.ato;
            snd = c.snd;
            rd = c.rd;
            wt = c.wt;
            // Starts at 1 so that a quitting key can be seen to clear it.
            flg = 1;
            fake::press(std::string(1, char(b)));
            // This byte leaves keystep() by the exception, so the state checks below do not apply.
            if (b == 3) {
                EXPECT_THROW(keystep(), fake::exited);
                continue;
            }
            keystep();
            inbounds();
            // The wait is made anew from persec whatever it was before: at rate 40 even 70000
            // falls back to 1000 / 40 = 25.
            EXPECT_EQ(wt, float(short(1000 / persec)));
            EXPECT_EQ(freq, short(wt));
            EXPECT_EQ(flg, quits(b) ? 0 : 1);
            EXPECT_EQ(kp, char(b));
        }
    }
}

TEST(logic, burstsapplyonepercycleinorder)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        std::string burst(5000, ' ');
        for (char& k : burst) {
            do
                k = char(rng());
            while (quits((unsigned char)k) || k == 3);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        fake::reset();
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
                EXPECT_GE(c.arg, 25);
                EXPECT_LE(c.arg, 1000);
            }
        }
        EXPECT_EQ(taken, " " + burst + "q");
        // Each key is taken after a lit phase: 5000 for the burst and one for the closing q. The
        // opening space only leaves the title.
        EXPECT_EQ(cycles, long(burst.size()) + 1);
        inbounds();
    }
}

TEST(logic, automaticmoderunspastthelongestphase)
{
    fake::reset();
    bkclr = 15;
    persec = 30;
    ch = 0.5f;
    snd = 1;
    rd = 0;
    flg = 1;
    fake::press("a");
    keystep();
    ASSERT_EQ(wt, 25.0f);
    // 25 ms to 65,535 ms at half a millisecond a cycle, and a little beyond.
    long last = 0, lasthz = 0, cycles = 0;
    while (wt <= 65600.0f) {
        // Emptied each cycle, so the checks below see this cycle's calls alone and the log stays
        // short.
        fake::calls.clear();
        flash();
        keystep();
        ++cycles;
        for (const fake::call& c : fake::calls) {
            if (c.op == "delay") {
                // A value that wrapped around at 16 bits would drop, which this catches along with
                // the upper limit.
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
    // From 25 to 65600 takes 131,150 steps of 0.5; the loop condition still holds there, so one
    // more step ends at 65600.5. Halves are exact in a float of this size, hence the plain
    // equality below.
    EXPECT_EQ(cycles, (65600 - 25) * 2 + 1);
    EXPECT_EQ(wt, 25.0f + 0.5f * float(cycles));
    EXPECT_EQ(last, 65535);
    EXPECT_EQ(lasthz, 32767);
    EXPECT_EQ(ato, 1);
    EXPECT_EQ(persec, 40);
}

}  // namespace
