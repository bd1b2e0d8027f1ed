// flarix as it is after days of the automatic mode, with phases of seconds
// that still grow: the program's own flash loop on the terminal run-time,
// from a state that would take far too long to reach by waiting: phases of
// 3000 ms. It takes no arguments, since the run-time refuses them as it
// does for flarix.
#include "flasher/flasher.h"
#include "runtime/runtime.h"

int main()
{
    short gdriver = 3;
    short gmode = 1;

    bkclr = 15;
    flg = 1;
    persec = 40;
    ch = 0.5f;
    snd = 0;
    ato = 1;
    wt = 3000.0f;
    freq = tonehz(wt);

    initgraph(&gdriver, &gmode, "");
    if (graphresult() != 0)
        return 1;
    do {
        flash();
        keystep();
    } while (flg != 0);
    return 0;
}
