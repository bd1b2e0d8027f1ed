#include "runtime/terminal/abilities.h"

#include "runtime/terminal/terminfo.h"
#include "runtime/terminal/tty.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/kd.h>
#include <optional>
#include <sys/ioctl.h>

namespace rt::term {

namespace {

// A terminal that never answers has this long from when it was asked.
constexpr std::int64_t answerwait = 3'000'000'000;
// A background in direct colour, then DECRQSS of the SGR and XTGETTCAP of
// RGB: did it keep it, does it know it; DECRQM of mode 2026; and SGR reset.
constexpr char colourquestions[] =
    "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1bP+q524742\x1b\\\x1b[?2026$p\x1b[0m";
// The default background, which OSC 11 then sets, border and all.
constexpr char backgroundquestion[] = "\x1b]11;?\x1b\\";
// Secondary device attributes and XTVERSION: what the terminal is.
constexpr char identity[] = "\x1b[>c\x1b[>q";
// Some terminals answer that question but keep their own background: set a
// probe colour and ask again.
constexpr char backgroundprobe[] = "\x1b]11;rgb:0101/0202/0303\x1b\\\x1b]11;?\x1b\\";

bool linuxconsole()
{
    char type;
    return ::ioctl(ttyfd(), KDGKBTYPE, &type) == 0;
}

bool envhas(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

bool termstarts(const char* prefix)
{
    const char* v = std::getenv("TERM");
    return v && std::strncmp(v, prefix, std::strlen(prefix)) == 0;
}

// An OSC 11 answer, rgb:R/G/B with one to four hex digits a component,
// holds the probe colour 1, 2, 3.
bool isprobe(const std::string& answer)
{
    if (answer.rfind("rgb:", 0) != 0)
        return false;
    const unsigned want[] = {1, 2, 3};
    std::size_t at = 4;
    for (unsigned part : want) {
        std::size_t end = at;
        while (end < answer.size() && std::isxdigit(static_cast<unsigned char>(answer[end])))
            ++end;
        const std::size_t digits = end - at;
        if (digits < 1 || digits > 4 || (part < 3 && (end == answer.size() || answer[end] != '/')))
            return false;
        const unsigned long top = (1UL << (4 * digits)) - 1;
        const unsigned long value = std::stoul(answer.substr(at, digits), nullptr, 16);
        if ((value * 255 + top / 2) / top != part)
            return false;
        at = end + 1;
    }
    return at == answer.size() + 1;
}

// Terminals that show direct colour but say so neither in their terminfo
// entries nor in answers to DECRQSS or XTGETTCAP: VTE's (GNOME Terminal,
// xfce4-terminal) and Konsole by what they say they are, alacritty and st by
// TERM names of their own, which a remote login passes on.
bool knowndirect(const replies& r)
{
    const char* term = std::getenv("TERM");
    const std::string name = term ? term : "";
    return r.secondary.rfind("65;", 0) == 0 || r.version.rfind("Konsole ", 0) == 0 || name.rfind("alacritty", 0) == 0 ||
           name == "st" || name.rfind("st-", 0) == 0;
}

bool colorterm()
{
    const char* v = std::getenv("COLORTERM");
    return v && (std::strcmp(v, "truecolor") == 0 || std::strcmp(v, "24bit") == 0);
}

// GNU screen passes direct colour on as nothing at all: inside it only its
// own answers count. tmux and screen have no border to flood.
bool inscreen()
{
    return envhas("STY") || (termstarts("screen") && !envhas("TMUX"));
}

bool multiplexed()
{
    return inscreen() || envhas("TMUX");
}

// The questions about colours: a background in direct colour, then
// DECRQSS of the SGR and XTGETTCAP of RGB (did it keep it, does it know
// it), DECRQM of mode 2026, and SGR reset; outside a multiplexer also the
// default background and what the terminal is.
std::string colourround()
{
    return std::string(colourquestions) + (multiplexed() ? "" : std::string(backgroundquestion) + identity);
}

// Terminals that put a saved title back: where the title would stay
// behind (rxvt-unicode, st, GNU screen, Konsole), none is set.
bool keepstitles(const replies& r)
{
    if (envhas("TMUX"))
        return true;
    if (multiplexed())
        return false;
    const char* term = std::getenv("TERM");
    const std::string name = term ? term : "";
    for (const char* v : {"XTerm(", "kitty(", "WezTerm ", "foot("})
        if (r.version.rfind(v, 0) == 0)
            return true;
    return r.secondary.rfind("65;", 0) == 0 || name.rfind("alacritty", 0) == 0;
}

}  // namespace

std::string firstquestions()
{
    // The console answers only the device attributes; at the other end of
    // a remote login it answers them as a VT102, and would print the rest.
    if (linuxconsole() || termstarts("linux"))
        return "";
    return colourround();
}

abilities findabilities(keyboard& k)
{
    abilities a;
    if (linuxconsole()) {
        a.mode = colours::linuxconsole;
        a.bce = true;
        return a;
    }
    if (k.asks() == 0)
        k.ask(firstquestions());
    k.awaitanswers(k.askedat() + answerwait);
    if (termstarts("linux")) {
        if (k.got().attributes == std::string("?6")) {
            a.mode = colours::linuxconsole;
            a.bce = true;
            return a;
        }
        k.ask(colourround());
        k.awaitanswers(k.askedat() + answerwait);
    }
    const replies& r = k.got();
    const bool screen = inscreen();
    const bool multiplexer = multiplexed();
    const terminfo t = readterminfo(ttyfd());
    if ((colorterm() && !screen) || t.rgb || r.rgb || (!multiplexer && knowndirect(r)))
        a.mode = colours::direct;
    else if (t.colours >= 256)
        a.mode = colours::indexed256;
    else
        a.mode = colours::ansi16;
    // tmux paints erased cells in the background colour whatever its
    // terminfo entry says.
    a.bce = t.bce || envhas("TMUX");
    a.sync = r.sync;
    a.titlestack = keepstitles(r);
    // Where the theme's 16 colours fill the cells, the border could not
    // match them.
    if (r.background && !multiplexer && a.mode != colours::ansi16)
        a.background = *r.background;
    return a;
}

void probebackground(keyboard& k, abilities& a)
{
    if (a.background.empty())
        return;
    k.got().background.reset();
    k.ask(backgroundprobe);
    a.probe = k.asks();
}

void settle(keyboard& k, abilities& a)
{
    if (a.probe == 0 || !k.answered(a.probe))
        return;
    a.probe = 0;
    const std::optional<std::string>& b = k.got().background;
    if (b && isprobe(*b)) {
        a.kept = true;
        return;
    }
    ttywrite("\x1b]11;" + a.background + "\x1b\\");
    a.background.clear();
}

}  // namespace rt::term
