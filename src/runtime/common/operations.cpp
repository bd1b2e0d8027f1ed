// The operations that work alike in every device edition, on the hooks of
// edition.h.
#include "runtime/common/clock.h"
#include "runtime/common/driver.h"
#include "runtime/common/edition.h"
#include "runtime/common/ending.h"
#include "runtime/common/flashtitle.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace rt {

namespace {

palette colours{};
// The code of a failed initgraph(), kept until graphresult() reads it.
int result = grok;
bool graphics = false;

phaseclock schedule;
framedphases* framed = nullptr;
flashtitle title;
// The colour of a lit phase whose wait has not begun yet, else 0, and when
// it was asked for.
int lit = 0;
std::int64_t litat = 0;
// Whether the cycle under way is one of the slow-down's.
bool slowing = false;

}  // namespace

const textout cout;

const textout& textout::operator<<(const char* text) const
{
    writetext(text, std::strlen(text));
    return *this;
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses args up, so the writing pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        std::vector<char> text(std::size_t(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        writetext(text.data(), std::size_t(size));
    }
    va_end(again);
    return size;
}

// Looks through the whole queue, not just its front, for byte 3, which is Ctrl-C; 130 is 128 plus
// SIGINT's 2, as a shell reports it.
void breakcheck(const std::deque<unsigned char>& keys)
{
    if (std::find(keys.begin(), keys.end(), 3) != keys.end())
        exit(130);
}

int kbhit()
{
    settletext();
    pumpkeys(0);
    const std::deque<unsigned char>& keys = waitingkeys();
    breakcheck(keys);
    if (keys.empty())
        return 0;
    speakerkey();
    return 1;
}

int getch()
{
    settletext();
    std::deque<unsigned char>& keys = waitingkeys();
    while (keys.empty())
        pumpkeys(-1);
    // One byte for each call: a key queued as 0 and a scan code, such as 0 and 0x48 for up, takes
    // two calls.
    int key = keys.front();
    keys.pop_front();
    speakerkey();
    return key;
}

phasewait beginwait(unsigned ms)
{
    const std::int64_t now = monotonicns();
    phasewait w{0, std::nullopt, ""};
    if (lit != 0) {
        w.lit = currentsettings(lit, ms);
        // Changed at a lit phase only, so the dark wait that follows is still scheduled with its
        // cycle's value.
        slowing = w.lit->slowing;
    }
    std::int64_t begins;
    if (framed) {
        w.deadline = framed->next(ms, w.lit.has_value(), slowing, now);
        begins = framed->begins();
        litat = begins;
    } else {
        w.deadline = schedule.next(ms, now);
        // Worked back from the deadline rather than taken from now: a 20 ms wait begins 20000000
        // ns before its deadline.
        begins = w.deadline - std::int64_t(ms) * 1000000;
    }
    speakerahead(begins, w.deadline, w.lit.has_value());
    if (w.lit) {
        title.litbegan(litat);
        w.title = framed ? title.next(*w.lit, now, framed->frames()) : title.next(*w.lit, now);
        w.flashes = title.shown();
        // Used up here: the next wait counts as dark unless setbkcolor() lights a colour first.
        lit = 0;
    }
    return w;
}

void followframes(framedphases* f)
{
    framed = f;
}

void initgraph(short* graphdriver, short*, const char* pathtodriver)
{
    settletext();
    // The driver is checked before graphics are opened, and *graphdriver is written only on
    // failure.
    const int code = hasgraphics() ? loaddriver(pathtodriver, colours) : grnotdetected;
    if (code != grok) {
        result = code;
        *graphdriver = short(code);
        return;
    }
    const int consolefd = opengraphics();
    // Must come before setbkcolor(), which returns without filling while this is false.
    graphics = true;
    setbkcolor(0);
    speakeropen(consolefd);
}

bool ingraphics()
{
    return graphics;
}

int graphresult()
{
    // Reading clears the code: after a failure the first call returns it and the next returns
    // grok.
    int code = result;
    result = grok;
    return code;
}

const char* grapherrormsg(int errorcode)
{
    return errormessage(errorcode);
}

void setbkcolor(int color)
{
    if (color < 0 || color > 15 || !graphics)
        return;
    fill(color, colours[std::size_t(color)]);
    // Colour 0 is filled too but starts no lit phase; for the others the time is taken once fill()
    // has returned.
    if (color != 0) {
        litat = monotonicns();
        lit = color;
    }
}

void sound(unsigned short hz)
{
    speakersound(hz);
}

void nosound()
{
    speakernosound();
}

void exit(int status)
{
    endwith(status);
}

}  // namespace rt
