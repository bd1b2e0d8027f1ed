// The flasher's program-wide state and the steps of its flash loop.
#pragma once

extern short bkclr;   // colour index of the lit phase, 1..15
extern float wt;      // length of each phase in milliseconds
extern short flg;     // the flash loop repeats while this is not 0
extern short ato;     // automatic slow-down on
extern short snd;     // speaker on
extern short rd;      // colour cycling on
extern short persec;  // rate setting, 1..40
extern short freq;    // speaker tone in hertz
extern float ch;      // added to wt in every cycle of the automatic mode
extern char kp;       // the last key byte read while flashing

void flash();
void keystep();

// A phase length handed to the wait or to the tone, truncated toward zero and
// kept within the range of what receives it.
unsigned short waitms(float ms);
short tonehz(float ms);
