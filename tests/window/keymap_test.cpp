// Window key events as the bytes a PC keyboard gives.
#include "runtime/window/keymap.h"

#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would take.
#include <SDL_syswm.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Builds a key press with only a key code and modifiers. The place of the key and the repeat count
// are not set here: at() adds the first and again() the second, so a case built with pressed()
// alone tests what the key code decides.
SDL_Event pressed(SDL_Keycode sym, Uint16 mod = KMOD_NONE)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// A key at a letter's place, as a layout gives it.
SDL_Event at(SDL_Scancode place, SDL_Keycode sym, Uint16 mod = KMOD_NONE)
{
    SDL_Event e = pressed(sym, mod);
    e.key.keysym.scancode = place;
    return e;
}

// The same key, repeated while held.
SDL_Event again(SDL_Event e)
{
    e.key.repeat = 1;
    return e;
}

// The text event that follows a key press when the key writes something. The bytes go in as given,
// so a case can also pass broken UTF-8.
SDL_Event typed(const char* utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // One byte less than the field is copied at most, which leaves room for the closing zero;
    // strncpy fills the rest of a shorter text with zeros.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    return e;
}

// The X server's own event for a key, which comes before SDL's.
struct xkey {
    int type;  // KeyPress or KeyRelease
    unsigned keycode;
    SDL_SysWMmsg msg{};

    // The event holds a pointer to this object's msg, not a copy. The xkey must therefore outlive
    // each event made from it and must not move, and calling event() again rewrites the message
    // that earlier events point to.
    SDL_Event event()
    {
        msg.subsystem = SDL_SYSWM_X11;
        msg.msg.x11.event.type = type;
        msg.msg.x11.event.xkey.keycode = keycode;
        SDL_Event e{};
        e.type = SDL_SYSWMEVENT;
        e.syswm.msg = &msg;
        return e;
    }
};

// Feeds the events in order to a new keymap, so no case inherits a held key or pending text from
// the one before. held has a bit for each X keycode that is down before the first event.
std::vector<int> bytes(const std::vector<SDL_Event>& events, bool repeats = true, std::bitset<256> held = {})
{
    rt::win::keymap reader;
    // Has to come before the first read, since it describes the keyboard as it was before the
    // events.
    reader.holding(held);
    std::deque<unsigned char> out;
    for (const SDL_Event& e : events)
        reader.read(e, repeats, out);
    // Widened from unsigned char to int, so that 0xE9 compares as 233 and a failure prints numbers
    // rather than characters.
    return {out.begin(), out.end()};
}

// SDL's key code for a character key is its Unicode code point, so 0x439 is the letter whose UTF-8
// text is D0 B9 in the cases below.
constexpr SDL_Keycode shorti = 0x439;  // й, at Q's place on a Russian keyboard
constexpr SDL_Keycode es = 0x441;      // с, at C's

// One event a case, so a key that also sends text must give nothing by itself here, or the
// character would come twice. Keys without a character give two bytes, 0 and then a code: Up is 0,
// 0x48. Ctrl with a letter gives its number in the alphabet, so C gives 3, and q at A's place
// gives 17, not 1. For Latin-1 text, C3 A9 decodes to the one byte 0xE9.
TEST(WindowKeyMap, GivesBytesAsAPcKeyboardDoes)
{
    SDL_Event released = pressed(SDLK_UP);
    // Only the type changes; the state field still says pressed, so the empty result must come
    // from the event type.
    released.type = SDL_KEYUP;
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
        {"Ctrl-D", pressed(SDLK_d, KMOD_LCTRL), {4}},
        {"Ctrl-Z", pressed(SDLK_z, KMOD_RCTRL), {26}},
        {"Ctrl-Shift-Z", pressed(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT), {26}},
        {"Ctrl-\\", pressed(SDLK_BACKSLASH, KMOD_LCTRL), {28}},
        {"\\, which comes as text", pressed(SDLK_BACKSLASH), {}},
        {"Ctrl-Alt-\\, taken as AltGr", pressed(SDLK_BACKSLASH, KMOD_LCTRL | KMOD_LALT), {}},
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
        {"Ctrl with it, the control byte of its place", at(SDL_SCANCODE_C, es, KMOD_LCTRL), {3}},
        {"Ctrl-Alt with it, taken as AltGr", at(SDL_SCANCODE_Q, shorti, KMOD_LCTRL | KMOD_LALT), {}},
        {"a letter beyond Latin-1 off the letters' places", at(SDL_SCANCODE_2, 0x11B), {}},
        {"a Latin layout goes by the character", at(SDL_SCANCODE_A, SDLK_q, KMOD_LCTRL), {17}},
        {"a key without a character at a letter's place",
         at(SDL_SCANCODE_A, SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_A)), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes({c.e}), c.want) << c.name;
}

// Whole sequences, where the reader has to remember the key until its text comes. For й at Q's
// place, the key alone gives nothing, its text then gives 'q', and a second text without a key
// gives nothing, as the place is used up. With repeats off, a repeated key takes its own text with
// it, but text after that counts again.
TEST(WindowKeyMap, AKeyAndItsTextGiveItOnce)
{
    const SDL_Event x = at(SDL_SCANCODE_X, SDLK_x);
    const SDL_Event q = at(SDL_SCANCODE_Q, shorti);
    // Enter gives its byte from the key event itself, so its case has no text events.
    const SDL_Event enter = pressed(SDLK_RETURN);
    struct {
        const char* name;
        std::vector<SDL_Event> events;
        bool repeats;
        std::vector<int> want;
    } cases[] = {
        {"a Latin letter, by its text", {x, typed("x")}, false, {'x'}},
        // SDL 2 names the key by its Cyrillic letter, SDL 3 by a Latin one.
        {"a Cyrillic letter, by its place", {q, typed("\xD0\xB9")}, false, {'q'}},
        {"a Cyrillic letter named as Latin, by its place", {at(SDL_SCANCODE_Q, SDLK_q), typed("\xD0\xB9")}, false,
         {'q'}},
        {"Shift with it, the capital", {at(SDL_SCANCODE_Q, SDLK_q, KMOD_RSHIFT), typed("\xD0\x99")}, false, {'Q'}},
        {"a Cyrillic letter without its text, nothing", {q}, false, {}},
        {"the text of no key, not the place of the key before it", {q, typed("\xD0\xB9"), typed("\xD0\xB9")},
         false, {'q'}},
        {"AZERTY's q at A's place, by its text", {at(SDL_SCANCODE_A, SDLK_q), typed("q")}, false, {'q'}},
        {"Ctrl at a Cyrillic letter", {at(SDL_SCANCODE_C, es, KMOD_LCTRL), typed("\xD1\x81")}, false, {3}},
        {"Esc, should its control character come as text", {pressed(SDLK_ESCAPE), typed("\x1B")}, false, {27}},
        {"Ctrl-\\ and its text", {pressed(SDLK_BACKSLASH, KMOD_LCTRL), typed("\\")}, false, {28}},
        {"repeats while flashing", {x, typed("x"), again(x), typed("x"), again(x), typed("x")}, true,
         {'x', 'x', 'x'}},
        {"no repeats on the text screen", {x, typed("x"), again(x), typed("x"), again(x), typed("x")}, false,
         {'x'}},
        {"no repeats of a key without text", {enter, again(enter), again(enter)}, false, {13}},
        {"no repeats by place", {q, typed("\xD0\xB9"), again(q), typed("\xD0\xB9")}, false, {'q'}},
        {"text of no key of its own, after a repeat",
         {again(x), typed("x"), typed("q")}, false, {'q'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes(c.events, c.repeats), c.want) << c.name;
}

// The X event comes first because it carries the keycode to look up in held; SDL's own event for a
// key held since before has no repeat mark and looks like a new press. A release clears the key,
// so the next press gives ' '. In the last case the skipped press has no SDL key event, and the
// 'a' after it must still come through.
TEST(WindowKeyMap, APressOfAKeyHeldSinceBeforeGivesNothing)
{
    constexpr unsigned spacecode = 65;  // the X server's code of the space bar
    // Named objects rather than temporaries, since the events in cases point into them until the
    // loop ends.
    xkey press{KeyPress, spacecode};
    xkey pressagain{KeyPress, spacecode};
    xkey release{KeyRelease, spacecode};
    xkey pressnew{KeyPress, spacecode};
    xkey other{KeyPress, 38};
    const SDL_Event space = pressed(SDLK_SPACE);
    std::bitset<256> held;
    held.set(spacecode);
    struct {
        const char* name;
        std::vector<SDL_Event> events;
        std::vector<int> want;
    } cases[] = {
        {"its first repeat, which SDL takes for a press, and the repeats after it",
         {press.event(), space, typed(" "), pressagain.event(), again(space), typed(" ")}, {}},
        {"let go and pressed again, it counts",
         {press.event(), space, typed(" "), release.event(), pressnew.event(), space, typed(" ")}, {' '}},
        {"with no key event of its own, it does not take the next key's",
         {press.event(), typed(" "), other.event(), pressed(SDLK_a), typed("a")}, {'a'}},
    };
    // held is passed by value, so each case starts with the space bar down again. Repeats are off,
    // so the later repeat in the first case would be dropped anyway; its first press is what
    // depends on held.
    for (auto& c : cases)
        EXPECT_EQ(bytes(c.events, false, held), c.want) << c.name;
}

}  // namespace
