/*
 * Holds the state the flash loop shares, and clamps phase lengths before they are narrowed to
 * integers.
 */
#include "flasher/flasher.h"

short bkclr;
float wt;
short flg;
short ato;
short snd;
short rd;
short persec;
short freq;
float ch;
char kp;

unsigned short waitms(float ms)
{
    if (ms >= 65535.0f)
        return 65535;
    return (unsigned short)ms;
}

short tonehz(float ms)
{
    if (ms >= 32767.0f)
        return 32767;
    return (short)ms;
}
