/*
 * Sets the starting state, shows the title and starts graphics, then alternates one flash cycle
 * with one key check until flg is 0.
 */
#include "flasher/flasher.h"
#include "runtime/runtime.h"
#include "screens/screens.h"

int main()
{
    short gdriver;
    short gmode;
    short errorcode;

    bkclr = 15;
    flg = 1;
    persec = 30;
    wt = (short)(1000 / persec);
    ch = 0.5f;
    snd = 0;
    ato = 0;

    titlescreen();

    gdriver = 3;
    gmode = 1;
    initgraph(&gdriver, &gmode, "");
    errorcode = graphresult();
    if (errorcode != 0) {
        printf("Graphics error: %s\n", grapherrormsg(errorcode));
        printf("Press any key to halt:");
        getch();
        exit(1);
    }

    do {
        flash();
        keystep();
    } while (flg != 0);

    // The loop can end with the speaker setting still on.
    if (snd != 0)
        nosound();
    return 0;
}
