// How the program ends, in every edition.
#pragma once

namespace rt {

// Ends the program with status, through the normal exit: what rt::exit does.
// The status is kept for reportend().
[[noreturn]] void endwith(int status);

// The last step of an edition's end, once it has put back what it changed:
// one line on standard error for each thing the program could not do (the
// tone, writing standard output: outputerror is that write's errno, or 0),
// each beginning with name. A program whose output failed does not end with
// status 0: it then ends with 1 here.
void reportend(const char* name, int outputerror);

}  // namespace rt
