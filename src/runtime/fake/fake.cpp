/*
 * Keeps the whole run-time in globals that a test sets beforehand and reads afterwards. press()
 * fills a script of keys, kbhit() counts its own calls and lets keys arrive by that count, and
 * getch() takes them. Exceptions carry control back to the test: exited for an end of the program,
 * runaway for a wait or loop without end. The globals outlive a test, so reset() belongs between
 * two.
 */
#include "runtime/fake/fake.h"

#include "runtime/common/driver.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace fake {

std::vector<call> calls;
std::string text;
long long clockms;
int initresult;
long kbhits;

namespace {

std::deque<std::pair<long, unsigned char>> script;
std::deque<unsigned char> waiting;
int result;

constexpr long maxkbhits = 10'000'000;

void arrive()
{
    // The script is sorted by count, so the first key not yet due ends the search.
    while (!script.empty() && script.front().first <= kbhits) {
        waiting.push_back(script.front().second);
        script.pop_front();
    }
}

}  // namespace

void press(const std::string& bytes, long after)
{
    for (char c : bytes)
        script.emplace_back(after, (unsigned char)c);
    // Stable, so that keys with the same count keep their typing order, across calls of press()
    // too.
    std::stable_sort(script.begin(), script.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

void reset()
{
    calls.clear();
    text.clear();
    clockms = 0;
    initresult = 0;
    kbhits = 0;
    script.clear();
    waiting.clear();
    result = 0;
}

}  // namespace fake

namespace rt {

const textout cout;

const textout& textout::operator<<(const char* s) const
{
    fake::text += s;
    return *this;
}

int printf(const char* format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    fake::text += buf;
    return n;
}

void clrscr()
{
    fake::calls.push_back({"clrscr"});
}

int getch()
{
    // No kbhit calls pass during a wait, so the next scripted key comes at once, whatever its
    // count.
    if (fake::waiting.empty() && !fake::script.empty()) {
        fake::waiting.push_back(fake::script.front().second);
        fake::script.pop_front();
    }
    if (fake::waiting.empty())
        throw fake::runaway("getch with no key to come");
    int key = fake::waiting.front();
    fake::waiting.pop_front();
    fake::calls.push_back({"getch", key});
    if (key == 3)
        exit(130);
    return key;
}

int kbhit()
{
    if (++fake::kbhits > fake::maxkbhits)
        throw fake::runaway("the flash loop never ended");
    fake::arrive();
    // Ctrl-C ends the program even while other keys wait in front of it.
    if (std::find(fake::waiting.begin(), fake::waiting.end(), 3) != fake::waiting.end())
        exit(130);
    return fake::waiting.empty() ? 0 : 1;
}

void delay(unsigned short ms)
{
    fake::calls.push_back({"delay", ms});
    fake::clockms += ms;
}

void sound(unsigned short hz)
{
    fake::calls.push_back({"sound", hz});
}

void nosound()
{
    fake::calls.push_back({"nosound"});
}

void initgraph(short* graphdriver, short* graphmode, const char*)
{
    // Driver and mode share one number: 3 and 1 are recorded as 31.
    fake::calls.push_back({"initgraph", *graphdriver * 10L + *graphmode});
    fake::result = fake::initresult;
}

int graphresult()
{
    // Reading the result clears it: a second call gives 0.
    int code = fake::result;
    fake::result = 0;
    return code;
}

const char* grapherrormsg(int errorcode)
{
    return errormessage(errorcode);
}

void setbkcolor(int color)
{
    fake::calls.push_back({"setbkcolor", color});
}

void exit(int status)
{
    throw fake::exited{status};
}

}  // namespace rt
