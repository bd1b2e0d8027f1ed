#include "runtime/window/keymap.h"

#include "runtime/common/scancodes.h"

#include <SDL_syswm.h>

#include <cstdint>
#include <optional>

namespace rt::win {

namespace {

struct named {
    SDL_Keycode sym;
    key k;
};

constexpr named keys[] = {
    {SDLK_UP, key::up}, {SDLK_DOWN, key::down}, {SDLK_LEFT, key::left}, {SDLK_RIGHT, key::right},
    {SDLK_HOME, key::home}, {SDLK_END, key::end}, {SDLK_PAGEUP, key::pageup},
    {SDLK_PAGEDOWN, key::pagedown}, {SDLK_INSERT, key::insert}, {SDLK_DELETE, key::del},
    {SDLK_F1, key::f1}, {SDLK_F2, key::f2}, {SDLK_F3, key::f3}, {SDLK_F4, key::f4},
    {SDLK_F5, key::f5}, {SDLK_F6, key::f6}, {SDLK_F7, key::f7}, {SDLK_F8, key::f8},
    {SDLK_F9, key::f9}, {SDLK_F10, key::f10}, {SDLK_F11, key::f11}, {SDLK_F12, key::f12},
};

// With Num Lock on these type digits, which come as text input instead.
constexpr named keypad[] = {
    {SDLK_KP_8, key::up}, {SDLK_KP_2, key::down}, {SDLK_KP_4, key::left}, {SDLK_KP_6, key::right},
    {SDLK_KP_7, key::home}, {SDLK_KP_1, key::end}, {SDLK_KP_9, key::pageup},
    {SDLK_KP_3, key::pagedown}, {SDLK_KP_0, key::insert}, {SDLK_KP_PERIOD, key::del},
    {SDLK_KP_5, key::center},
};

std::optional<key> lookup(SDL_Keycode sym, bool numlock)
{
    for (const named& n : keys)
        if (n.sym == sym)
            return n.k;
    if (!numlock)
        for (const named& n : keypad)
            if (n.sym == sym)
                return n.k;
    return std::nullopt;
}

void extended(key k, modifiers m, std::deque<unsigned char>& out)
{
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(scancode(k, m)));
}

// Code points up to 0xFF become their byte, but not the C1 controls; broken
// UTF-8 is skipped.
void latin1(const char* text, std::deque<unsigned char>& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        std::uint32_t cp = *p++;
        int more = 0;
        if (cp >= 0xF0) {
            more = 3;
            cp &= 0x07;
        } else if (cp >= 0xE0) {
            more = 2;
            cp &= 0x0F;
        } else if (cp >= 0xC0) {
            more = 1;
            cp &= 0x1F;
        } else if (cp >= 0x80) {
            continue;
        }
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            cp = cp << 6 | (*p++ & 0x3F);
        if (more == 0 && ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)))
            out.push_back(static_cast<unsigned char>(cp));
    }
}

// The letter of a key's place, or 0.
char place(const SDL_Keysym& k)
{
    if (k.scancode < SDL_SCANCODE_A || k.scancode > SDL_SCANCODE_Z)
        return 0;
    return static_cast<char>('a' + (k.scancode - SDL_SCANCODE_A));
}

// Whether the keycode is a character beyond Latin-1, as SDL 2 gives the
// letters of a Cyrillic or Greek layout. A key without a character has a
// keycode made from its scan code, which is not a character.
bool beyondlatin1(SDL_Keycode sym)
{
    return sym > 0xFF && (sym & SDLK_SCANCODE_MASK) == 0;
}

}  // namespace

void keymap::read(const SDL_Event& e, bool repeats, std::deque<unsigned char>& out)
{
    if (e.type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* m = e.syswm.msg;
        if (m && m->subsystem == SDL_SYSWM_X11 && m->msg.x11.event.type == KeyPress) {
            const unsigned code = m->msg.x11.event.xkey.keycode & 0xFF;
            skipkey = held[code];
            held.reset(code);
        } else if (m && m->subsystem == SDL_SYSWM_X11 && m->msg.x11.event.type == KeyRelease) {
            held.reset(m->msg.x11.event.xkey.keycode & 0xFF);
        }
        return;
    }
    if (e.type == SDL_TEXTINPUT) {
        if (!skiptext && !skipkey) {
            const std::size_t before = out.size();
            latin1(e.text.text, out);
            if (out.size() == before && byplace != 0)
                out.push_back(static_cast<unsigned char>(byplace));
        }
        skiptext = skipkey = false;
        byplace = 0;
        return;
    }
    if (e.type != SDL_KEYDOWN)
        return;
    skiptext = skipkey || (e.key.repeat != 0 && !repeats);
    skipkey = false;
    byplace = 0;
    if (skiptext)
        return;
    const SDL_Keysym& k = e.key.keysym;
    const modifiers m{(k.mod & KMOD_SHIFT) != 0, (k.mod & KMOD_CTRL) != 0, (k.mod & KMOD_ALT) != 0};
    switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        out.push_back(13);
        return;
    case SDLK_BACKSPACE:
        out.push_back(8);
        return;
    case SDLK_ESCAPE:
        out.push_back(27);
        return;
    case SDLK_TAB:
        // Shift-Tab, and the BIOS's Ctrl-Tab and Alt-Tab, have scan codes.
        if (m.shift || m.ctrl || m.alt)
            extended(key::backtab, m, out);
        else
            out.push_back(9);
        return;
    }
    const char at = place(k);
    const char letter = at != 0 && beyondlatin1(k.sym) ? at : k.sym >= SDLK_a && k.sym <= SDLK_z ? char(k.sym) : 0;
    const char controlled = letter != 0 ? letter : k.sym == SDLK_BACKSLASH ? '\\' : 0;
    // Ctrl with Alt is taken as AltGr, which types characters of its own.
    if (controlled != 0 && m.ctrl && !m.alt) {
        out.push_back(static_cast<unsigned char>(controlled & 0x1F));
        skiptext = true;
        return;
    }
    if (at != 0 && !m.ctrl)
        byplace = m.shift ? char(at - 'a' + 'A') : at;
    if (std::optional<key> found = lookup(k.sym, (k.mod & KMOD_NUM) != 0))
        extended(*found, m, out);
}

}  // namespace rt::win
