// The command line, read before anything is shown or opened: --help and
// --version are answered on standard output and end the program with 0; any
// other argument is refused on standard error with 2. Without arguments it
// returns.
#pragma once

namespace rt {

// name: the command, as the user types it; what: a line that says what it
// turns into the light, for --help.
void takeoptions(const char* name, const char* what);

}  // namespace rt
