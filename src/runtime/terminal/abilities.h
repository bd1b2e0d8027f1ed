// What the terminal can show, found out from the environment, its terminfo
// entry and its own answers: asked while the help screen waits, so that the
// flashing starts without another round over a slow link.
#pragma once

#include "runtime/terminal/keyboard.h"

#include <string>

namespace rt::term {

enum class colours { direct, indexed256, ansi16, linuxconsole };

struct abilities {
    colours mode = colours::ansi16;
    // A frame erases the screen in the colour, where that paints every cell.
    bool bce = false;
    // The terminal has synchronized update.
    bool sync = false;
    // The terminal keeps a stack of titles, so that its own comes back.
    bool titlestack = false;
    // The terminal's default background, where OSC 11 may set it: put back
    // at the end.
    std::string background;
    // The frames set the default background too (the terminal's border
    // floods with the cells), and paint the cells in it where kept is set:
    // asked once the flashing starts whether the terminal really changes it.
    int probe = 0;
    bool kept = false;
};

// The questions to ask while the help screen waits: none that could show
// on the screen of a terminal that does not know them.
std::string firstquestions();

// Once the flashing starts: from the answers k has, waiting for those
// still to come.
abilities findabilities(keyboard& k);

// Asks whether setting the default background really changes it: some
// terminals answer the question but keep their own. The answer comes while
// the frames go on (settle() reads it).
void probebackground(keyboard& k, abilities& a);
// Once the probe's answer is in: keeps the default background where the
// terminal took the probe colour, else puts the terminal's own back and
// floods the cells alone.
void settle(keyboard& k, abilities& a);

}  // namespace rt::term
