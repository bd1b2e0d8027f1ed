// PC BIOS scan codes of the keys that have no character code. A key is
// named here apart from whatever reports it (a terminal's escape sequence, a
// window system's key event), so every edition gives the same codes.
#pragma once

namespace rt {

enum class key {
    up, down, left, right, home, end, pageup, pagedown, insert, del,
    center,   // keypad 5 with Num Lock off
    backtab,  // Shift-Tab
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12
};

struct modifiers {
    bool shift = false, ctrl = false, alt = false;
};

// The extended scan code of k with m held, as the BIOS gives it after a 0
// byte. With several modifiers held, Alt wins over Ctrl and Ctrl over Shift;
// a modifier for which k has no code of its own (Shift on the cursor keys,
// Alt on keypad 5) is passed over.
int scancode(key k, modifiers m);

}  // namespace rt
