/*
 * Reads a window's middle column off the screen again and again and works out when its colour
 * changed. The sampler's thread packs each read into runs of colour and stores it under a lock;
 * between copies out a stretch of them, and paintsof finds the two main colours, marks the flood
 * points and sorts the reads into whole and torn. The reads must stay in time order, as the
 * searches and the gaps rest on it. columnof gives a picture the same form, so it can be held
 * against the same flood points.
 */
#include "pixels.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <X11/Xutil.h>

namespace bench {

namespace {

// Xlib's default handler ends the process. A window that goes or moves between the lookup and the
// read causes such an error; with this handler XGetImage returns null and the loop carries on. The
// handler holds for the whole process.
int ignorexerrors(Display*, XErrorEvent*)
{
    return 0;
}

clock::time_point tick(clock::time_point t, std::chrono::microseconds by)
{
    return t + std::chrono::duration_cast<clock::duration>(by);
}

void sleepuntil(clock::time_point t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const timespec at{time_t(ns / 1000000000), long(ns % 1000000000)};
    // A signal ends the sleep early with an error. The time is absolute, so sleeping again does
    // not add to the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

void append(std::vector<colourrun>& runs, std::uint32_t rgb)
{
    if (!runs.empty() && runs.back().rgb == rgb)
        ++runs.back().length;
    else
        runs.push_back({rgb, 1});
}

// Walks down the runs: with runs of 10 and 5, y = 12 becomes 2 in the second. Past the bottom it
// gives 0xffffffff.
std::uint32_t at(const column& c, std::size_t y)
{
    for (const colourrun& r : c.runs) {
        if (y < r.length)
            return r.rgb;
        y -= r.length;
    }
    return 0xffffffffu;
}

std::size_t heightof(const column& c)
{
    std::size_t h = 0;
    for (const colourrun& r : c.runs)
        h += r.length;
    return h;
}

double luminance(std::uint32_t rgb)
{
    // The Rec. 709 weights on the raw values, enough to tell which of two colours is brighter.
    return 0.2126 * double(rgb >> 16 & 255) + 0.7152 * double(rgb >> 8 & 255) + 0.0722 * double(rgb & 255);
}

}  // namespace

column columnof(const image& picture, int x)
{
    column c{{}, {}};
    for (int y = 0; y < picture.height; ++y)
        append(c.runs, picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)]);
    return c;
}

sampler::sampler(const std::string& display, Window w, std::chrono::microseconds period)
    : window(w), every(period)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        throw std::runtime_error("cannot open the X display " + display);
    XSetErrorHandler(ignorexerrors);
    // The connection passes to the thread, which alone uses and closes it, so Xlib needs no
    // locking of its own.
    reader = std::thread([this, d] {
        loop(d);
        XCloseDisplay(d);
    });
}

sampler::~sampler()
{
    // The flag must be set before the join, or the loop would never end. The wait is for the read
    // and sleep in progress.
    stopping = true;
    reader.join();
}

void sampler::loop(Display* d)
{
    const Window root = DefaultRootWindow(d);
    area a = areaof(d, window);
    auto placed = clock::now();
    auto next = placed;
    while (!stopping) {
        if (clock::now() - placed > std::chrono::milliseconds(50)) {
            a = areaof(d, window);
            placed = clock::now();
        }
        if (a.width > 0) {
            const auto before = clock::now();
            // Read from the root window, so it is what the screen shows there, one pixel wide.
            // While the window has no width the read is left out and its place looked up again in
            // time.
            XImage* im = XGetImage(d, root, a.x + a.width / 2, a.y, 1, unsigned(a.height), AllPlanes, ZPixmap);
            const auto after = clock::now();
            if (im) {
                column c{before + (after - before) / 2, {}};
                for (int y = 0; y < a.height; ++y)
                    append(c.runs, rgbof(im, 0, y));
                XDestroyImage(im);
                // Held for the append alone, not for the slow trip to the X server, so between is
                // not kept waiting.
                const std::lock_guard<std::mutex> hold(columnslock);
                columns.push_back(std::move(c));
            } else {
                // Makes the place look long out of date, so the next turn looks it up at once.
                placed = clock::time_point{};
            }
        }
        // A read that came late is not made up for with a burst.
        next = std::max(tick(next, every), clock::now());
        sleepuntil(next);
    }
}

std::vector<column> sampler::between(clock::time_point from, clock::time_point to) const
{
    // Held while copying too, since an append may move the reads. Both ends count, and a range
    // that ends before it starts comes back empty.
    const std::lock_guard<std::mutex> hold(columnslock);
    const auto first = std::lower_bound(columns.begin(), columns.end(), from,
                                        [](const column& c, clock::time_point t) { return c.time < t; });
    const auto last = std::upper_bound(first, columns.end(), to,
                                       [](clock::time_point t, const column& c) { return t < c.time; });
    return {first, last};
}

std::optional<paints> paintsof(const std::vector<column>& columns)
{
    if (columns.size() < 3)
        return std::nullopt;
    paints p;
    // The first read sets the height; reads from before or after a resize are dropped from all
    // that follows.
    p.height = heightof(columns.front());
    std::vector<const column*> same;  // the reads of the window at the height of the first
    for (const column& c : columns)
        if (heightof(c) == p.height)
            same.push_back(&c);
    std::map<std::uint32_t, std::size_t> middles;
    for (const column* c : same)
        ++middles[at(*c, p.height / 2)];
    if (middles.size() < 2)
        return std::nullopt;
    std::vector<std::pair<std::size_t, std::uint32_t>> byuse;
    for (const auto& [rgb, n] : middles)
        byuse.push_back({n, rgb});
    // Sorted backwards, so the most used colour comes first.
    std::sort(byuse.rbegin(), byuse.rend());
    p.lit = byuse[0].second;
    p.dark = byuse[1].second;
    if (luminance(p.lit) < luminance(p.dark))
        std::swap(p.lit, p.dark);

    // A pixel floods when it shows each colour in nine of ten reads whose
    // middle shows that colour.
    std::vector<std::size_t> inlit(p.height), indark(p.height);
    std::size_t litreads = 0, darkreads = 0;
    for (const column* c : same) {
        const std::uint32_t middle = at(*c, p.height / 2);
        // A middle in some third colour tells nothing about either of the two.
        if (middle != p.lit && middle != p.dark)
            continue;
        (middle == p.lit ? litreads : darkreads) += 1;
        std::size_t y = 0;
        for (const colourrun& r : c->runs) {
            if (r.rgb == middle)
                for (std::size_t k = y; k < y + r.length; ++k)
                    ++(middle == p.lit ? inlit : indark)[k];
            y += r.length;
        }
    }
    p.flood.assign(p.height, false);
    for (std::size_t y = 0; y < p.height; ++y) {
        // Of 100 lit reads a pixel must be lit in at least 90, and likewise for dark. Pixels under
        // steady text or a border drop out this way.
        p.flood[y] = 10 * inlit[y] >= 9 * litreads && 10 * indark[y] >= 9 * darkreads;
        p.floodpoints += p.flood[y];
    }
    if (p.floodpoints == 0)
        return std::nullopt;

    std::vector<double> gaps;
    std::optional<bool> shown;  // lit or dark, as the last whole read saw it
    std::optional<clock::time_point> tearfrom, lastread;
    for (const column* c : same) {
        ++p.reads;
        if (lastread)
            gaps.push_back(ms(c->time - *lastread));
        lastread = c->time;
        const std::optional<std::uint32_t> whole = wholecolour(p, *c);
        if (!whole || (*whole != p.lit && *whole != p.dark)) {
            ++p.torn;
            if (!tearfrom)
                tearfrom = c->time;
            continue;
        }
        // A tear is counted when a whole read closes it; one still open at the end adds to torn
        // alone.
        if (tearfrom) {
            ++p.tears;
            p.longesttear = std::max(p.longesttear, ms(c->time - *tearfrom));
            tearfrom.reset();
        }
        const bool lit = *whole == p.lit;
        // Compared with the last whole read, so lit, torn, lit is no change. The first whole read
        // only sets the state.
        if (shown && *shown != lit)
            p.changes.push_back({c->time, *whole, lit});
        shown = lit;
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        p.period = gaps[gaps.size() / 2];
        p.largestgap = gaps.back();
    }
    return p;
}

std::optional<std::uint32_t> wholecolour(const paints& p, const column& c)
{
    std::optional<std::uint32_t> seen;
    std::size_t y = 0;
    for (const colourrun& r : c.runs) {
        for (std::size_t k = y; k < y + r.length && k < p.height; ++k) {
            if (!p.flood[k])
                continue;
            if (seen && *seen != r.rgb)
                return std::nullopt;
            seen = r.rgb;
            // A run has one colour, so its first flood point speaks for the rest.
            break;
        }
        y += r.length;
    }
    // A column of another height cannot be matched to the flood points.
    if (y != p.height)
        return std::nullopt;
    return seen;
}

std::map<std::uint32_t, std::size_t> floodcolours(const paints& p, const column& c)
{
    std::map<std::uint32_t, std::size_t> counts;
    std::size_t y = 0;
    for (const colourrun& r : c.runs) {
        // Adds 1 for a flood point and 0 for another pixel, so a colour seen only outside them
        // gets an entry of 0, which the last loop removes.
        for (std::size_t k = y; k < y + r.length && k < p.height; ++k)
            counts[r.rgb] += p.flood[k];
        y += r.length;
    }
    if (y != p.height)
        return {};
    for (auto it = counts.begin(); it != counts.end();)
        it = it->second ? std::next(it) : counts.erase(it);
    return counts;
}

}  // namespace bench
