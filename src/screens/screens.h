#pragma once

// Clears the text screen, shows the help text and the warning, and waits for
// a key. Q ends the program there; any other key returns.
void titlescreen();
