#include "runtime/common/flashtitle.h"

#include <cmath>
#include <cstdio>

namespace rt {

namespace {

constexpr std::int64_t second = 1'000'000'000;

const char* const names[16] = {
    "black",      "blue",        "green",      "cyan",      "red",       "magenta",
    "brown",      "light grey",  "dark grey",  "light blue", "light green", "light cyan",
    "light red",  "light magenta", "yellow",   "white",
};

// What a key command changed, as against what cycling and the slow-down
// change by themselves.
bool keychanged(const flashsettings& was, const flashsettings& now)
{
    return was.rate != now.rate || was.tone != now.tone || was.cycling != now.cycling ||
           was.slowing != now.slowing || (!now.cycling && was.colour != now.colour) ||
           (!now.slowing && was.phasems != now.phasems);
}

}  // namespace

const char* colourname(int colour)
{
    return colour >= 0 && colour < 16 ? names[colour] : "unknown";
}

std::string titletext(double flashespersecond, const flashsettings& s, const std::optional<shownframes>& frames)
{
    char phases[80];
    if (frames) {
        // A refresh a tenth of a hertz from a whole number is named by it.
        const double hz = std::round(frames->hertz * 10) / 10;
        std::snprintf(phases, sizeof phases, hz == std::round(hz) ? ": %u+%u frames at %.0f Hz" : ": %u+%u frames at %.1f Hz",
                      frames->lit, frames->dark, hz);
    } else {
        std::snprintf(phases, sizeof phases, ", %u ms phases", s.phasems);
    }
    char text[200];
    std::snprintf(text, sizeof text, "flarix: %.1f flashes/s (rate %d%s), %s, tone %s%s%s", flashespersecond, s.rate,
                  phases, colourname(s.colour), s.tone ? "on" : "off", s.cycling ? ", cycling" : "",
                  s.slowing ? ", slowing down" : "");
    return text;
}

void flashtitle::litbegan(std::int64_t ns)
{
    litstarts.push_back(ns);
    // Two at the least, for the slowest rate's two-second cycles.
    while (litstarts.size() > 2 && litstarts.back() - litstarts[1] >= second)
        litstarts.pop_front();
}

double flashtitle::flashespersecond(unsigned phasems) const
{
    if (litstarts.size() < 2 || litstarts.back() <= litstarts.front())
        return phasems == 0 ? 0 : 500.0 / phasems;
    return double(litstarts.size() - 1) * double(second) / double(litstarts.back() - litstarts.front());
}

std::string flashtitle::next(const flashsettings& s, std::int64_t now, const std::optional<shownframes>& frames)
{
    const bool key = !anyshown || keychanged(shownsettings, s);
    // Lit phases of the settings before a change would tell the old rate.
    if (key && anyshown && (s.rate != shownsettings.rate || s.slowing != shownsettings.slowing || s.phasems != shownsettings.phasems)) {
        const std::int64_t last = litstarts.empty() ? now : litstarts.back();
        litstarts.assign(1, last);
    }
    double rate = flashespersecond(s.phasems);
    // A rate between two tenths (15.15 at rate 30) would flip between them
    // on jitter of a fraction of a millisecond: the one shown stays until
    // the measurement is clearly away from it.
    if (!key && std::abs(rate - shownrate) < 0.08)
        rate = shownrate;
    std::string text = titletext(rate, s, frames);
    if (!key && (text == showntext || now - shownat < spacingns))
        return "";
    anyshown = true;
    shownsettings = s;
    showntext = text;
    shownat = now;
    shownrate = std::round(rate * 10) / 10;
    return text;
}

}  // namespace rt
