// What the terminal can show, found out once at graphics start-up: from the
// environment, its terminfo entry and its own answers.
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
    // The terminal's default background, where OSC 11 can set it: put back
    // at the end.
    std::string background;
};

// Asks the terminal through k, whose keys typed meanwhile stay queued.
abilities findabilities(keyboard& k);

// Keeps a.background, the terminal's own default background, only where
// OSC 11 really changes it: the frames then erase in the default
// background, so that the border and the cells change in one repaint. Asked
// once the terminal would put back what it reported.
void trybackground(keyboard& k, abilities& a);

}  // namespace rt::term
