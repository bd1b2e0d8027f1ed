// Key bytes from the window's keyboard events, as a PC keyboard gives them.
#pragma once

#include <SDL.h>

#include <bitset>
#include <deque>

namespace rt::win {

// Reads the events of one keyboard in the order they come, since a key's
// text input follows its key event and may belong with it.
class keymap {
public:
    // Appends the bytes of e, if it is a key: printable characters from text
    // input as their Latin-1 byte (others are dropped), Enter, Backspace,
    // Tab, Esc and Ctrl with a letter or \ as their control byte, and the
    // keys without a character code as 0 and then their scan code. A key of
    // a letter's place whose text holds nothing of Latin-1 (a Cyrillic or
    // Greek layout) gives the letter of its place instead, so the commands
    // work under every layout: SDL 2 names such a key by its own letter,
    // SDL 3 by a Latin one, and both send its text. Without repeats, a held
    // key's repeats give nothing.
    // The X server's own events (SDL_SYSWMEVENT) tell which key comes next.
    void read(const SDL_Event& e, bool repeats, std::deque<unsigned char>& out);
    // The keys held down now, by the X server's key codes. SDL takes the
    // first repeat of a key held before the window had the keyboard for a
    // new press: the next press of each of these gives nothing.
    void holding(const std::bitset<256>& keycodes) { held = keycodes; }

private:
    std::bitset<256> held;
    // The next key is one of those held.
    bool skipkey = false;
    // The key just pressed was answered already, or not at all: the text
    // that comes with it is not its own key.
    bool skiptext = false;
    // The letter of the place of the key just pressed, as its text stands
    // for, where the text has no byte of its own.
    char byplace = 0;
};

}  // namespace rt::win
