// The run-time services the program calls: text screen, keyboard, graphics
// display, speaker, timer and process exit. One header for every edition;
// which edition implements it is chosen at link time.
#pragma once

namespace rt {

// Text output. `cout` and `printf` share one stream, so their texts keep the
// order in which they were written. A line end is written as CR LF.
struct textout {
    const textout& operator<<(const char* text) const;
};
extern const textout cout;
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void clrscr();

// Keyboard: key bytes 0..255 in typing order; a key without a character
// code gives 0 and then its scan code. Ctrl-C ends the program with 130,
// at kbhit and at getch alike, and the terminal's suspend and quit keys act
// as they would for any program: none of them ever comes as a key.
int getch();
int kbhit();

// Blocks for ms milliseconds.
void delay(unsigned short ms);

void sound(unsigned short hz);
void nosound();

// Graphics display. Driver 3 is the EGA driver; mode 1 is its 16-colour mode.
void initgraph(short* graphdriver, short* graphmode, const char* pathtodriver);
int graphresult();
const char* grapherrormsg(int errorcode);
void setbkcolor(int color);

[[noreturn]] void exit(int status);

}  // namespace rt

using namespace rt;
