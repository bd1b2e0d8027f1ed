#include "runtime/common/keydecoder.h"

#include "runtime/common/scancodes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace rt {
namespace {

constexpr modifiers shift{true, false, false};
constexpr modifiers ctrl{false, true, false};

struct sequence {
    std::string_view text;
    key k;
    modifiers implied = {};
};

// Every sequence that xterm, VTE, konsole, kitty, alacritty, foot, tmux,
// screen, rxvt and the Linux console send for a key, written without its
// ESC and without a modifier parameter: ESC [ 1 ; 5 A is looked up as "[A",
// ESC O 2 P as "OP", ESC [ 5 ; 3 ~ as "[5~", and rxvt's ESC [ 5 ^ as "[5~".
constexpr sequence sequences[] = {
    // cursor keys, normal and application mode
    {"[A", key::up}, {"[B", key::down}, {"[C", key::right}, {"[D", key::left},
    {"OA", key::up}, {"OB", key::down}, {"OC", key::right}, {"OD", key::left},
    // rxvt's Shift and Ctrl cursor keys
    {"[a", key::up, shift}, {"[b", key::down, shift},
    {"[c", key::right, shift}, {"[d", key::left, shift},
    {"Oa", key::up, ctrl}, {"Ob", key::down, ctrl},
    {"Oc", key::right, ctrl}, {"Od", key::left, ctrl},
    // Home and End: xterm and its kin; Linux console, screen, tmux; rxvt
    {"[H", key::home}, {"[F", key::end}, {"OH", key::home}, {"OF", key::end},
    {"[1~", key::home}, {"[4~", key::end}, {"[7~", key::home}, {"[8~", key::end},
    {"[2~", key::insert}, {"[3~", key::del},
    {"[5~", key::pageup}, {"[6~", key::pagedown},
    // keypad 5; the Linux console sends ESC [ G
    {"[E", key::center}, {"OE", key::center}, {"[G", key::center},
    {"[Z", key::backtab},
    // F1-F4: SS3, the CSI form xterm uses with a modifier, and the VT220
    // form (kitty's F3 is ESC [ 13 ~)
    {"OP", key::f1}, {"OQ", key::f2}, {"OR", key::f3}, {"OS", key::f4},
    {"[P", key::f1}, {"[Q", key::f2}, {"[R", key::f3}, {"[S", key::f4},
    {"[11~", key::f1}, {"[12~", key::f2}, {"[13~", key::f3}, {"[14~", key::f4},
    // the Linux console's F1-F5
    {"[[A", key::f1}, {"[[B", key::f2}, {"[[C", key::f3}, {"[[D", key::f4},
    {"[[E", key::f5},
    {"[15~", key::f5}, {"[17~", key::f6}, {"[18~", key::f7}, {"[19~", key::f8},
    {"[20~", key::f9}, {"[21~", key::f10}, {"[23~", key::f11}, {"[24~", key::f12},
    // the Linux console's and rxvt's Shift F3-F10 (Shift F1, F2 send F11, F12)
    {"[25~", key::f3, shift}, {"[26~", key::f4, shift},
    {"[28~", key::f5, shift}, {"[29~", key::f6, shift},
    {"[31~", key::f7, shift}, {"[32~", key::f8, shift},
    {"[33~", key::f9, shift}, {"[34~", key::f10, shift},
};

constexpr unsigned char esc = 0x1B;

// Parameter and intermediate bytes, taken in any order so that a malformed
// sequence still ends at its final byte and gives nothing.
bool innerbyte(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool finalbyte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool digit(int c) { return c >= '0' && c <= '9'; }

bool number(std::string_view s)
{
    return !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), digit);
}

// xterm's modifier parameter: 1 + Shift + 2 Alt + 4 Ctrl + 8 Meta, Meta
// being ignored.
std::optional<modifiers> parameter(std::string_view s)
{
    if (!number(s))
        return std::nullopt;
    const int bits = std::stoi(std::string(s)) - 1;
    if (bits < 0 || bits > 15)
        return std::nullopt;
    return modifiers{(bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0};
}

modifiers operator|(modifiers a, modifiers b)
{
    return {a.shift || b.shift, a.ctrl || b.ctrl, a.alt || b.alt};
}

struct decoded {
    key k;
    modifiers m;
};

std::optional<decoded> find(std::string_view name, modifiers m)
{
    for (const sequence& s : sequences)
        if (s.text == name)
            return decoded{s.k, m | s.implied};
    return std::nullopt;
}

// body: a complete sequence after its ESC, from its '[' or 'O' to its final.
std::optional<decoded> lookup(std::string_view body)
{
    if (body.size() == 3 && body.substr(0, 2) == "[[")
        return find(body, {});
    const char final = body.back();
    const std::string_view params = body.substr(1, body.size() - 2);
    const std::size_t semi = params.find(';');
    const std::string_view first = params.substr(0, semi);
    std::optional<modifiers> m = modifiers{};
    if (semi != params.npos)
        m = parameter(params.substr(semi + 1));
    std::string name(1, body[0]);
    modifiers rxvt;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (!number(first))
            return std::nullopt;
        name += first;
        name += '~';
        rxvt = {final == '$' || final == '@', final == '^' || final == '@', false};
    } else {
        // ESC [ 1 ; m A, or the older ESC O m A
        if (semi == params.npos && !first.empty())
            m = parameter(first);
        else if (!first.empty() && first != "1")
            return std::nullopt;
        name += final;
    }
    if (!m)
        return std::nullopt;
    return find(name, *m | rxvt);
}

}  // namespace

void keydecoder::feed(const unsigned char* data, std::size_t n, long long nowms,
                      std::deque<unsigned char>& out)
{
    expire(nowms, out);
    for (std::size_t i = 0; i < n; ++i)
        step(data[i], out);
    if (n > 0 && state != phase::idle)
        lastms = nowms;
}

void keydecoder::expire(long long nowms, std::deque<unsigned char>& out)
{
    if (state == phase::idle || waited(nowms) < timeoutms)
        return;
    // An unfinished mouse report may hold any bytes, letters too.
    if (state == phase::mouse)
        reset();
    else
        giveraw(out);
}

int keydecoder::pendingms(long long nowms) const
{
    if (state == phase::idle)
        return -1;
    return timeoutms - waited(nowms);
}

int keydecoder::waited(long long nowms) const
{
    if (nowms <= lastms)
        return 0;
    // Unsigned, as the difference of two extreme times overflows long long.
    const unsigned long long d =
        static_cast<unsigned long long>(nowms) - static_cast<unsigned long long>(lastms);
    return d >= static_cast<unsigned long long>(timeoutms) ? timeoutms : static_cast<int>(d);
}

void keydecoder::step(unsigned char b, std::deque<unsigned char>& out)
{
    switch (state) {
    case phase::idle:
        if (b == esc) {
            buf[len++] = b;
            state = phase::escape;
        } else {
            out.push_back(b == 0x7F ? 8 : b);
        }
        return;
    case phase::escape:
        if (b == '[' || b == 'O') {
            intro = len;
            buf[len++] = b;
            state = phase::csi;
            return;
        }
        if (b == esc && len == 1) {
            buf[len++] = b;
            return;
        }
        break;
    case phase::csi:
        if (csistep(b, out))
            return;
        break;
    case phase::console:
        if (finalbyte(b)) {
            complete(b, out);
            return;
        }
        break;
    case phase::mouse:
        buf[len++] = b;
        if (len == intro + 5)  // '[', 'M' and three bytes
            reset();
        return;
    case phase::overlong:
        if (innerbyte(b))
            return;
        if (finalbyte(b)) {
            reset();
            return;
        }
        break;
    }
    giveraw(out);
    step(b, out);
}

bool keydecoder::csistep(unsigned char b, std::deque<unsigned char>& out)
{
    const bool bare = len == intro + 1;
    if (bare && buf[intro] == '[' && (b == '[' || b == 'M')) {
        buf[len++] = b;
        state = b == '[' ? phase::console : phase::mouse;
        return true;
    }
    // '$' is an intermediate byte, but after a bare number it is rxvt's Shift.
    if (b == '$' && !bare
        && std::all_of(buf.begin() + intro + 1, buf.begin() + len, digit)) {
        complete(b, out);
        return true;
    }
    if (innerbyte(b)) {
        grow(b);
        return true;
    }
    if (finalbyte(b)) {
        complete(b, out);
        return true;
    }
    return false;
}

void keydecoder::grow(unsigned char b)
{
    if (len < maxlength) {
        buf[len++] = b;
    } else {
        state = phase::overlong;
        len = 0;
    }
}

void keydecoder::complete(unsigned char final, std::deque<unsigned char>& out)
{
    if (len < maxlength) {
        buf[len++] = final;
        const std::string_view body(reinterpret_cast<const char*>(buf.data()) + intro,
                                    len - intro);
        if (const std::optional<decoded> d = lookup(body)) {
            modifiers m = d->m;
            m.alt = m.alt || intro == 2;
            out.push_back(0);
            out.push_back(static_cast<unsigned char>(scancode(d->k, m)));
        }
    }
    reset();
}

void keydecoder::giveraw(std::deque<unsigned char>& out)
{
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    reset();
}

void keydecoder::reset()
{
    state = phase::idle;
    len = 0;
}

}  // namespace rt
