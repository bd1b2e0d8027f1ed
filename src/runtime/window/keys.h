// Key bytes from the window's keyboard events, as a PC keyboard gives them.
#pragma once

#include <SDL.h>

#include <deque>

namespace rt::win {

// Appends the bytes of e, if it is a key: printable characters from text
// input as their Latin-1 byte (others are dropped), Enter, Backspace, Tab,
// Esc and Ctrl with a letter as their control byte, and the keys without a
// character code as 0 and then their scan code.
void keybytes(const SDL_Event& e, std::deque<unsigned char>& out);

}  // namespace rt::win
