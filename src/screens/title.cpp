/*
 * Puts a fixed page of key commands and the seizure warning on the screen, then blocks on a single
 * key press, which decides between returning and ending the process. No result is handed back: a
 * caller that gets past titlescreen() knows that the user did not ask to leave.
 */
#include "runtime/runtime.h"
#include "screens/screens.h"

void titlescreen()
{
    char kp;

    clrscr();
    cout << "                      flarix - free software, MIT licence\n\n";
    cout << "                                   FLARIX!\n";
    cout << "\n";
    cout << "    This program acts like a flarix light for your computer.\n";
    cout << "The rate the screen flashes and the color of the screen can be changed\n";
    cout << "while the screen flashes.\n\n";
    cout << "COMMANDS:\n";
    cout << "    N and M - changes the rate the screen flashes.  The program starts\n";
    cout << "              at 30 flashes per second, N will lower this, and M will raise it.\n";
    cout << "    Z and X - changes the color of the screen.  There are only 15 colors.\n";
    cout << "          S - toggles the internal speaker on and off.\n";
    cout << "          C - toggles cycling of the colors.\n";
    cout << "          A - turns on the auto screen flarix change.  The number of flashes\n";
    cout << "              per second will slowly decrease.  It starts out flashing at\n";
    cout << "\t      30 per second and slowly decreases.  Any key press stops this.\n";
    cout << "          Q - quits the program.\n\n";
    cout << "WARNING! WARNING! WARNING! WARNING! WARNING! WARNING! WARNING! WARNING!\n";
    cout << "Rapid screen flashing is known to induce seizures in people who have epilepsy.\n";
    cout << "If you would like to exit the program now press 'Q'.\n\n";
    cout << "Press a key to begin.";

    // One key is enough, without Enter. Q counts in either case, and 27 and 4 are the codes of Esc
    // and Ctrl-D; a space, 32, matches none of them and falls through to the caller.
    kp = (char)getch();
    // Esc and Ctrl-D are how people leave a screen: they must never start
    // the flashing.
    if (kp == 'q' || kp == 'Q' || kp == 27 || kp == 4)
        exit(0);
}
