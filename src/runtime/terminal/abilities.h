// What the terminal can show, found out once at graphics start-up: from the
// environment, its terminfo entry and its own answers.
#pragma once

#include "runtime/terminal/session.h"

namespace rt::term {

// Fills in s.mode and what the frames may use. Keys typed while the
// terminal answers stay queued.
void findabilities(session& s);

}  // namespace rt::term
