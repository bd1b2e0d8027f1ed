// The strobe a user would write by hand in C++: print a screen in a colour,
// sleep for the phase, print it black, sleep again. The benchmark runs it
// beside flarix under the same pseudo-terminal, measured the same way.
#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    using namespace std::chrono_literals;
    for (;;) {
        std::fputs("\x1b[48;2;255;255;255m\x1b[H\x1b[2J", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(33ms);
        std::fputs("\x1b[48;2;0;0;0m\x1b[H\x1b[2J", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(33ms);
    }
}
