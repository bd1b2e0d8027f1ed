// The help screen's text as the program must write it, line ends as LF.
#pragma once

#include <string>

// Holds the help screen as adjacent literals joined into one string, which showshelp splits at
// each LF and compares with the terminal row by row. One line starts with a tab, which fills
// columns 0 to 7; the six spaces after it align its text with the other continuation lines at
// column 14. The last line has no LF, so the cursor stays after its 21 characters, where showshelp
// expects it.
inline const std::string helptext =
    "                      flarix - free software, MIT licence\n\n"
    "                                   FLARIX!\n"
    "\n"
    "    This program acts like a flarix light for your computer.\n"
    "The rate the screen flashes and the color of the screen can be changed\n"
    "while the screen flashes.\n\n"
    "COMMANDS:\n"
    "    N and M - changes the rate the screen flashes.  The program starts\n"
    "              at 30 flashes per second, N will lower this, and M will raise it.\n"
    "    Z and X - changes the color of the screen.  There are only 15 colors.\n"
    "          S - toggles the internal speaker on and off.\n"
    "          C - toggles cycling of the colors.\n"
    "          A - turns on the auto screen flarix change.  The number of flashes\n"
    "              per second will slowly decrease.  It starts out flashing at\n"
    "\t      30 per second and slowly decreases.  Any key press stops this.\n"
    "          Q - quits the program.\n\n"
    "WARNING! WARNING! WARNING! WARNING! WARNING! WARNING! WARNING! WARNING!\n"
    "Rapid screen flashing is known to induce seizures in people who have epilepsy.\n"
    "If you would like to exit the program now press 'Q'.\n\n"
    "Press a key to begin.";
