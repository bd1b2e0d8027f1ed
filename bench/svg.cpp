/*
 * Draws a page of four plots in SVG: phase lengths over time, the error of each phase, the drift
 * of the phase starts and the spread of the errors. Each plot first gathers its data as series,
 * then a panel turns values into page coordinates and writes the grid, labels, data and legend to
 * the open file. Series are drawn in list order, later ones on top, so where programs are compared
 * idle flarix comes last or after the loops. An idle condition is required; a busy one is added
 * when present.
 */
#include "svg.h"

#include "handstrobe.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// The range of values along one side of a panel. hi must be above lo, and a log axis also needs lo
// above zero.
struct axis {
    double lo, hi;
    bool log = false;
};

// One set of points in one colour. x and y are read at the same index, so y must be at least as
// long as x.
struct series {
    std::string label;
    std::string colour;
    std::vector<double> x, y;
    bool steps = false;  // a line through the points, else dots
};

// Page coordinates to a tenth of a pixel, in fixed notation so that no exponent can appear.
std::string num(double v)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << v;
    return s.str();
}

// Whole numbers from 1 up are written out, because three significant digits would turn 10000 into
// 1e+04. The rest get those three digits, which also hides rounding noise from the repeated
// additions in ticks().
std::string ticklabel(double v)
{
    std::ostringstream s;
    if (std::fabs(v) >= 1 && v == std::round(v))
        s << std::fixed << std::setprecision(0) << v;
    else
        s << std::setprecision(3) << v;
    return s.str();
}

// On a log axis, the powers of ten within the range: 10 to 2000 gives 10, 100 and 1000. On a
// linear axis, steps of 1, 2, 5 or 10 times a power of ten, chosen to give about five. For -1 to 3
// the raw step is 0.8 and its power of ten 0.1, so the step becomes 1 and the ticks run from -1 to
// 3.
std::vector<double> ticks(const axis& a)
{
    std::vector<double> t;
    if (a.log) {
        // The small allowance keeps a last tick that repeated multiplication has pushed just above
        // hi.
        for (double v = std::pow(10, std::ceil(std::log10(a.lo))); v <= a.hi * 1.0001; v *= 10)
            t.push_back(v);
        return t;
    }
    const double raw = (a.hi - a.lo) / 5;
    const double mag = std::pow(10, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // Starts at the first multiple of the step inside the range. A sum that should be zero may
    // come out as a tiny fraction, which would show up in the label, so it is set to 0.
    for (double v = std::ceil(a.lo / step) * step; v <= a.hi + step * 1e-9; v += step)
        t.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    return t;
}

class panel {
public:
    // Takes the outer box and keeps room for the title, tick labels and axis labels: 60 left, 20
    // right, 30 above and 45 below. A box of 600 by 410 leaves 520 by 335 for the data.
    panel(double x, double y, double w, double h, axis xa, axis ya)
        : left(x + 60), top(y + 30), width(w - 80), height(h - 75), xaxis(xa), yaxis(ya)
    {
    }

    double px(double v) const { return left + width * frac(xaxis, v); }
    // SVG counts y downwards, so the fraction is turned round to put larger values higher.
    double py(double v) const { return top + height * (1 - frac(yaxis, v)); }

    // Writes from back to front: frame and grid, then the data inside a clipped group, then the
    // legend over it. Titles and labels go out as they are, so they must not contain characters
    // that mean something in XML.
    void draw(std::ostream& out, const std::string& title, const std::string& xlabel, const std::string& ylabel,
              const std::vector<series>& all) const
    {
        out << "<g>\n<text x='" << num(left) << "' y='" << num(top - 12) << "' class='title'>" << title << "</text>\n";
        out << "<rect x='" << num(left) << "' y='" << num(top) << "' width='" << num(width) << "' height='"
            << num(height) << "' class='frame'/>\n";
        for (double t : ticks(xaxis)) {
            out << "<line x1='" << num(px(t)) << "' y1='" << num(top) << "' x2='" << num(px(t)) << "' y2='"
                << num(top + height) << "' class='grid'/>\n";
            out << "<text x='" << num(px(t)) << "' y='" << num(top + height + 15)
                << "' class='tick' text-anchor='middle'>" << ticklabel(t) << "</text>\n";
        }
        for (double t : ticks(yaxis)) {
            out << "<line x1='" << num(left) << "' y1='" << num(py(t)) << "' x2='" << num(left + width) << "' y2='"
                << num(py(t)) << "' class='grid'/>\n";
            out << "<text x='" << num(left - 5) << "' y='" << num(py(t) + 4) << "' class='tick' text-anchor='end'>"
                << ticklabel(t) << "</text>\n";
        }
        out << "<text x='" << num(left + width / 2) << "' y='" << num(top + height + 33)
            << "' class='label' text-anchor='middle'>" << xlabel << "</text>\n";
        out << "<text transform='translate(" << num(left - 45) << ',' << num(top + height / 2)
            << ") rotate(-90)' class='label' text-anchor='middle'>" << ylabel << "</text>\n";
        // An id must be unique in the whole SVG document. The panel's corner makes it so, as in
        // c60_30, as long as no two panels start at the same place.
        const std::string clip = "c" + std::to_string(int(left)) + "_" + std::to_string(int(top));
        out << "<clipPath id='" << clip << "'><rect x='" << num(left) << "' y='" << num(top) << "' width='"
            << num(width) << "' height='" << num(height) << "'/></clipPath>\n<g clip-path='url(#" << clip << ")'>\n";
        for (const series& s : all)
            plot(out, s);
        out << "</g>\n";
        double ly = top + 14;
        // Slightly see-through, so data beneath the legend can still be made out. Its height grows
        // by 15 for each series.
        out << "<rect x='" << num(left + width - 155) << "' y='" << num(top + 3) << "' width='150' height='"
            << num(15.0 * double(all.size()) + 4) << "' fill='white' fill-opacity='0.85'/>\n";
        for (const series& s : all) {
            out << "<rect x='" << num(left + width - 150) << "' y='" << num(ly - 8) << "' width='10' height='10' fill='"
                << s.colour << "'/><text x='" << num(left + width - 135) << "' y='" << num(ly + 1) << "' class='tick'>"
                << s.label << "</text>\n";
            ly += 15;
        }
        out << "</g>\n";
    }

private:
    // Where v lies between lo and hi, as 0 to 1. On a log axis anything below lo, zero and
    // negatives included, is raised to lo first, since it may have no logarithm. On a linear axis
    // values outside the range give results outside 0 to 1.
    static double frac(const axis& a, double v)
    {
        if (a.log) {
            v = std::max(v, a.lo);
            return (std::log10(v) - std::log10(a.lo)) / (std::log10(a.hi) - std::log10(a.lo));
        }
        return (v - a.lo) / (a.hi - a.lo);
    }

    // Off the panel is drawn at its edge, so that no phase goes missing.
    double clampy(double v) const { return std::clamp(py(v), top + 1, top + height - 1); }

    // Only y is held inside the panel; a point outside the x range is cut off by the clip path.
    // The line simply joins the points, so a staircase needs two points per step from the caller.
    void plot(std::ostream& out, const series& s) const
    {
        if (s.steps) {
            out << "<polyline fill='none' stroke='" << s.colour << "' stroke-width='1.3' points='";
            for (std::size_t i = 0; i < s.x.size(); ++i)
                out << num(px(s.x[i])) << ',' << num(clampy(s.y[i])) << ' ';
            out << "'/>\n";
            return;
        }
        out << "<g fill='" << s.colour << "' fill-opacity='0.7'>";
        for (std::size_t i = 0; i < s.x.size(); ++i)
            out << "<circle cx='" << num(px(s.x[i])) << "' cy='" << num(clampy(s.y[i])) << "' r='1.6'/>";
        out << "</g>\n";
    }

    // The area for the data in page pixels, with the margins already taken off.
    double left, top, width, height;
    axis xaxis, yaxis;
};

const char* const blue = "#1f5fbf";
const char* const sky = "#6fb7ff";
const char* const orange = "#e08000";
const char* const red = "#c02020";
const char* const grey = "#404040";

// The first condition of that name, or null if there is none. It points into r, so it lasts no
// longer than the results do.
const condition* find(const results& r, const std::string& name)
{
    for (const condition& c : r.conditions)
        if (c.name == name)
            return &c;
    return nullptr;
}

// The phase numbers 0 to n - 1, as x values.
std::vector<double> indices(std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = double(i);
    return v;
}

series histogram(const std::string& label, const char* colour, const std::vector<double>& errors, double lo,
                 double hi, double bin)
{
    // Rounded, not cut off, because the division may come out just below the whole number and lose
    // a bin.
    const std::size_t bins = std::size_t(std::lround((hi - lo) / bin));
    std::vector<double> count(bins, 0);
    for (double e : errors)
        ++count[std::min(bins - 1, std::size_t(std::clamp((e - lo) / bin, 0.0, double(bins - 1))))];
    series s{label, colour, {}, {}, true};
    for (std::size_t i = 0; i < bins; ++i) {
        // An empty bin is drawn at 0.5, since a log axis has no zero. That is the bottom of the
        // axis used for it and below a count of one.
        const double c = std::max(count[i], 0.5);
        s.x.push_back(lo + double(i) * bin);
        s.y.push_back(c);
        s.x.push_back(lo + double(i + 1) * bin);
        s.y.push_back(c);
    }
    return s;
}

}  // namespace

// Throws if the file can't be opened or there is no idle condition. The idle flarix run must have
// at least one phase, and every condition drawn needs its rate 30 segments.
void writesvg(const results& r, const std::string& path)
{
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    const condition* idle = find(r, "idle");
    const condition* busy = find(r, "busy");
    if (!idle)
        throw std::runtime_error("no idle run to draw");

    constexpr double width = 1200, height = 820;
    out << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' viewBox='0 0 " << width << ' ' << height << "' font-family='sans-serif'>\n"
        << "<style>.title{font-size:14px;font-weight:bold}.tick{font-size:11px}.label{font-size:12px}"
           ".frame{fill:none;stroke:#000}.grid{stroke:#ddd}</style>\n"
        << "<rect width='100%' height='100%' fill='white'/>\n";

    // The whole idle run of flarix: measured against planned lengths.
    {
        const run& f = idle->flarix;
        series measured{"measured", blue, {}, {}, false}, planned{"phase plan", grey, {}, {}, true};
        const auto t0 = f.phases.front().start;
        // A phase lasts until the next one starts, so the last phase has no measured length and is
        // left out.
        for (std::size_t i = 0; i + 1 < f.phases.size(); ++i) {
            const double t = ms(f.phases[i].start - t0) / 1000;
            measured.x.push_back(t);
            measured.y.push_back(ms(f.phases[i + 1].start - f.phases[i].start));
            planned.x.push_back(t);
            planned.y.push_back(f.phases[i].expected);
            // A second point at the end of the phase, at the same height, makes the plan a
            // staircase instead of a slope.
            planned.x.push_back(ms(f.phases[i + 1].start - t0) / 1000);
            planned.y.push_back(f.phases[i].expected);
        }
        // With fewer than two phases nothing was measured, and the axis gets a length of 1 so that
        // it isn't empty.
        const double end = measured.x.empty() ? 1 : measured.x.back();
        panel p(0, 0, width / 2, height / 2, {0, end}, {10, 2000, true});
        p.draw(out, "Phase lengths over a run of flarix (idle): rate 30, N down to 1, A, rate 40", "time (s)",
               "phase length (ms)", {planned, measured});
    }

    // The return type is spelled out to hand back a reference; without it the lambda would copy
    // the whole segment on each call.
    const auto rate30of = [](const run& x) -> const segment& { return x.segments.at(rate30); };
    const std::string phasems = std::to_string(handphasems) + " ms";
    // Taken from idle flarix but used for the x values of every program, so the other error and
    // drift lists need at least this many entries.
    const std::size_t n = rate30of(idle->flarix).length.size();

    // The error of each phase.
    {
        std::vector<series> all{{"shell loop, idle", red, indices(n), rate30of(idle->shell).error, false},
                                {"C++ loop, idle", orange, indices(n), rate30of(idle->handcpp).error, false}};
        if (busy)
            all.push_back({"flarix, busy", sky, indices(n), rate30of(busy->flarix).error, false});
        all.push_back({"flarix, idle", blue, indices(n), rate30of(idle->flarix).error, false});
        panel p(width / 2, 0, width / 2, height / 2, {0, double(n)}, {-1, 3});
        p.draw(out, "Error of each " + phasems + " phase against the plan (beyond the scale: at its edge)", "phase",
               "measured - planned length (ms)", all);
    }

    // The drift of the phase starts.
    {
        std::vector<series> all;
        // busy may be null here and is then skipped, while idle has been checked above.
        for (const condition* c : {idle, busy}) {
            if (!c)
                continue;
            const bool isidle = c == idle;
            for (const auto& [x, colour] : {std::pair<const run*, const char*>{&c->shell, red},
                                            {&c->handcpp, orange},
                                            {&c->flarix, isidle ? blue : sky}}) {
                series s{x->program + ", " + c->name, colour, indices(n), {}, true};
                // The axis is logarithmic, so only the size of the drift can be drawn. A drift of
                // zero lands on the bottom edge, at 0.001 ms.
                for (double d : rate30of(*x).drift)
                    s.y.push_back(std::fabs(d));
                // Paler shades set the loops' busy lines apart from their idle ones. Flarix
                // already got its lighter colour from the list above.
                if (!isidle && x != &c->flarix)
                    s.colour = x == &c->shell ? "#f08080" : "#f0c070";
                all.push_back(std::move(s));
            }
        }
        panel p(0, height / 2, width / 2, height / 2, {0, double(n)}, {0.001, 10000, true});
        p.draw(out, "Drift of the phase starts from the plan, " + phasems + " phases", "phase",
               "|start - (first start + planned lengths)| (ms)", all);
    }

    // How the errors spread.
    {
        // The same range as the error panel, so both show the same phases as being beyond the
        // scale. The title repeats the bin width in words and has to follow a change here.
        constexpr double lo = -1, hi = 3, bin = 0.02;
        std::vector<series> all{histogram("shell loop, idle", red, rate30of(idle->shell).error, lo, hi, bin),
                                histogram("C++ loop, idle", orange, rate30of(idle->handcpp).error, lo, hi, bin)};
        if (busy)
            all.push_back(histogram("flarix, busy", sky, rate30of(busy->flarix).error, lo, hi, bin));
        all.push_back(histogram("flarix, idle", blue, rate30of(idle->flarix).error, lo, hi, bin));
        // The count axis starts at the 0.5 that stands for an empty bin and ends at n, the count
        // if all n errors fell into one bin. Being logarithmic, it keeps a bin with a single phase
        // visible beside very full ones.
        panel p(width / 2, height / 2, width / 2, height / 2, {lo, hi}, {0.5, double(n), true});
        p.draw(out, "Distribution of the phase errors, " + phasems + " phases (bins of 0.02 ms)",
               "measured - planned length (ms); beyond the scale: in the end bins", "phases", all);
    }
    out << "</svg>\n";
}

}  // namespace bench
