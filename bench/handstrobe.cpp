// The strobe a user would write by hand in C++: print a screen in a colour,
// sleep for the phase, print it black, sleep again. The benchmark runs it
// beside flarix under the same pseudo-terminal, measured the same way.
#include "handstrobe.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    const std::chrono::milliseconds phase(bench::handphasems);
    for (;;) {
        std::fputs("\x1b[48;2;255;255;255m\x1b[H\x1b[2J", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(phase);
        std::fputs("\x1b[48;2;0;0;0m\x1b[H\x1b[2J", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(phase);
    }
}
