#include "runtime/common/clock.h"
#include "runtime/common/speaker.h"
#include "runtime/runtime.h"
#include "runtime/window/session.h"

namespace rt {

void initgraph(short* graphdriver, short*, const char* pathtodriver)
{
    win::session& s = win::current();
    s.settle();
    int code = readdriver(pathtodriver, s.pal);
    if (code != grok) {
        s.result = code;
        *graphdriver = short(code);
        return;
    }
    s.graphics = true;
    s.win.fullscreen();
    setbkcolor(0);
    speakeropen(-1);
}

int graphresult()
{
    win::session& s = win::current();
    int code = s.result;
    s.result = grok;
    return code;
}

void setbkcolor(int color)
{
    win::session& s = win::current();
    if (color < 0 || color > 15 || !s.graphics)
        return;
    s.win.fill(s.pal[std::size_t(color)]);
    if (color != 0) {
        s.title.litbegan(monotonicns());
        s.lit = color;
    }
}

}  // namespace rt
