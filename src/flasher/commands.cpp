/*
 * Takes at most one waiting key per call, applies it to the shared settings, then derives phase
 * length and tone from the rate.
 */
#include "flasher/flasher.h"
#include "runtime/runtime.h"

void keystep()
{
    if (kbhit() == 0)
        return;
    kp = (char)getch();
    // Any key ends the slow-down, even one without a command; only A turns it on again below.
    ato = 0;
    if (kp == 'q' || kp == 'Q')
        flg = 0;
    if (kp == 'z' || kp == 'Z')
        bkclr = bkclr - 1;
    if (kp == 'x' || kp == 'X')
        bkclr = bkclr + 1;
    if (bkclr > 15)
        bkclr = 1;
    if (bkclr < 1)
        bkclr = 15;
    if (kp == 'm' || kp == 'M')
        persec = persec + 1;
    if (kp == 'n' || kp == 'N')
        persec = persec - 1;
    if (persec < 1)
        persec = 1;
    if (persec > 40)
        persec = 40;
    if (kp == 's' || kp == 'S')
        snd = snd == 0 ? 1 : 0;
    if (kp == 'a' || kp == 'A') {
        persec = 40;
        ato = 1;
    }
    if (kp == 'c' || kp == 'C')
        rd = rd == 0 ? 1 : 0;
    // Integer division: rate 30 gives 33 ms, rate 40 gives 25.
    wt = (short)(1000 / persec);
    freq = tonehz(wt);
}
