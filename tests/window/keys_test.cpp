// Window key events as the bytes a PC keyboard gives.
#include "runtime/window/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Sets only the keycode and the modifiers, not the scancode, so the expected bytes have to follow
// from those two.
SDL_Event pressed(SDL_Keycode sym, Uint16 mod = KMOD_NONE)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// strncpy pads shorter text with zeros up to its limit, one byte short of the array; longer text
// would be cut there without a word.
SDL_Event typed(const char* utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    return e;
}

// Each call starts with an empty queue, so no case sees another's bytes, and an empty result means
// the event gave none. As ints, the bytes print as numbers when a case fails.
std::vector<int> bytes(const SDL_Event& e)
{
    std::deque<unsigned char> out;
    rt::win::keybytes(e, out);
    return {out.begin(), out.end()};
}

TEST(keys, asapckeyboardgivesthem)
{
    // The Up key again, which gives 0, 0x48 when pressed. Only the type differs, and the state
    // still says pressed, so the empty result has to come from the type.
    SDL_Event released = pressed(SDLK_UP);
    released.type = SDL_KEYUP;
    // SDL reports a printable key twice, as a key press and as text. Only the text may give bytes,
    // or each character would arrive doubled. Two-byte UTF-8 shrinks to one byte: C3 A9 is 3 * 64
    // + 0x29 = 0xE9. Ctrl with a letter gives its place in the alphabet, so Z gives 26. Keys
    // without a character give 0 and then a code that can change with the modifier: F1 is 0x3B,
    // with Shift 0x54.
    struct {
        const char* name;
        SDL_Event e;
        std::vector<int> want;
    } cases[] = {
        {"a letter", typed("x"), {'x'}},
        {"text of several characters", typed("Q1 "), {'Q', '1', ' '}},
        {"Latin-1", typed("\xC3\xA9\xC3\xBF"), {0xE9, 0xFF}},
        {"beyond Latin-1", typed("\xE2\x82\xAC" "a\xF0\x9F\x98\x80"), {'a'}},
        {"a C1 control", typed("\xC2\x85"), {}},
        {"broken UTF-8", typed("\xA9z\xC3"), {'z'}},
        {"the key of a letter, which comes as text", pressed(SDLK_x), {}},
        {"Enter", pressed(SDLK_RETURN), {13}},
        {"keypad Enter", pressed(SDLK_KP_ENTER), {13}},
        {"Backspace", pressed(SDLK_BACKSPACE), {8}},
        {"Tab", pressed(SDLK_TAB), {9}},
        {"Esc", pressed(SDLK_ESCAPE), {27}},
        {"Ctrl-C", pressed(SDLK_c, KMOD_LCTRL), {3}},
        {"Ctrl-A", pressed(SDLK_a, KMOD_RCTRL), {1}},
        {"Ctrl-Shift-Z", pressed(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT), {26}},
        {"Ctrl-Alt, taken as AltGr", pressed(SDLK_q, KMOD_LCTRL | KMOD_LALT), {}},
        {"Shift-Tab", pressed(SDLK_TAB, KMOD_LSHIFT), {0, 0x0F}},
        {"Ctrl-Tab", pressed(SDLK_TAB, KMOD_LCTRL), {0, 0x94}},
        {"Up", pressed(SDLK_UP), {0, 0x48}},
        {"Shift-Down", pressed(SDLK_DOWN, KMOD_RSHIFT), {0, 0x50}},
        {"Ctrl-Left", pressed(SDLK_LEFT, KMOD_LCTRL), {0, 0x73}},
        {"Alt-Right", pressed(SDLK_RIGHT, KMOD_LALT), {0, 0x9D}},
        {"Home", pressed(SDLK_HOME), {0, 0x47}},
        {"End", pressed(SDLK_END), {0, 0x4F}},
        {"PgUp", pressed(SDLK_PAGEUP), {0, 0x49}},
        {"PgDn", pressed(SDLK_PAGEDOWN), {0, 0x51}},
        {"Ins", pressed(SDLK_INSERT), {0, 0x52}},
        {"Del", pressed(SDLK_DELETE), {0, 0x53}},
        {"keypad 5 without Num Lock", pressed(SDLK_KP_5), {0, 0x4C}},
        {"keypad 8 without Num Lock", pressed(SDLK_KP_8), {0, 0x48}},
        {"keypad . without Num Lock", pressed(SDLK_KP_PERIOD), {0, 0x53}},
        {"keypad 8 with Num Lock, which comes as text", pressed(SDLK_KP_8, KMOD_NUM), {}},
        {"Up with Num Lock", pressed(SDLK_UP, KMOD_NUM), {0, 0x48}},
        {"F1", pressed(SDLK_F1), {0, 0x3B}},
        {"Shift-F1", pressed(SDLK_F1, KMOD_LSHIFT), {0, 0x54}},
        {"Ctrl-F10", pressed(SDLK_F10, KMOD_RCTRL), {0, 0x67}},
        {"Alt-F5", pressed(SDLK_F5, KMOD_LALT), {0, 0x6C}},
        {"F11", pressed(SDLK_F11), {0, 0x85}},
        {"Alt-F12", pressed(SDLK_F12, KMOD_RALT), {0, 0x8C}},
        {"a modifier alone", pressed(SDLK_LSHIFT, KMOD_LSHIFT), {}},
        {"a key without a PC code", pressed(SDLK_PRINTSCREEN), {}},
        {"a key let go", released, {}},
    };
    // EXPECT rather than ASSERT, so one wrong key does not hide the cases after it.
    for (const auto& c : cases)
        EXPECT_EQ(bytes(c.e), c.want) << c.name;
}

}  // namespace
