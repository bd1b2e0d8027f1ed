/*
 * Runs one flash cycle, a lit phase and an equally long dark one, after advancing the slow-down
 * and colour cycling.
 */
#include "flasher/flasher.h"
#include "runtime/runtime.h"

void flash()
{
    if (ato != 0) {
        wt = wt + ch;
        freq = tonehz(wt);
    }
    if (rd != 0) {
        bkclr = bkclr + 1;
        if (bkclr > 15)
            bkclr = 1;
    }
    setbkcolor(bkclr);
    if (snd != 0)
        sound(freq);
    delay(waitms(wt));
    if (snd != 0)
        nosound();
    setbkcolor(0);
    delay(waitms(wt));
}
