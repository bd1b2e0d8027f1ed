// The signals that end the program: the speaker is silenced and the program
// ends as the signal would. The display server gives the desktop back when
// the process is gone.
#pragma once

namespace rt::win {

void catchsignals();

}  // namespace rt::win
