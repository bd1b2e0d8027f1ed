// What each device edition of the run-time provides to the operations it
// shares with the others (operations.cpp).
#pragma once

#include <cstddef>

namespace rt {

// Where the program's text goes: the edition's screen, or standard output
// when that is redirected.
void writetext(const char* text, std::size_t size);

}  // namespace rt
