// One flarix to a terminal: a second one would put the keyboard and the
// screen back while the first still flashes.
#pragma once

namespace rt::term {

// Takes an advisory lock on the terminal device that tty is open on, held
// for as long as the descriptor returned stays open (-1 where the device
// cannot be found or locked: then nothing is checked). Where another flarix
// holds it, says so on standard error and ends with status 1.
int claimterminal(int tty);

}  // namespace rt::term
