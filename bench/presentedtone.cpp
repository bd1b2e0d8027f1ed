/*
 * Measures the tone against the lit phases on two display paths and prints the figures. Each path
 * goes through the same steps: look for missing requirements, record, write the raw phases and
 * bursts as CSV, then fit the bursts to the phases. A path that can't be measured still gives an
 * entry, with the reason in its note, so the printer looks at the note before the figures.
 */
#include "presentedtone.h"

#include "common.h"
#include "output.h"
#include "phases.h"

#include "support/soundserver.h"
#include "support/sway.h"
#include "support/windowtone.h"

#include <exception>
#include <filesystem>

namespace bench {

namespace {

// Times count from the start of the first lit phase, so a burst that began before it comes out
// negative; without a lit phase the file holds the header alone.
void writeruns(const support::windowtone& run, const std::string& path)
{
    std::ofstream out = create(path);
    out << "kind,begin ms,end ms\n";
    if (run.lit.empty())
        return;
    const clock::time_point t0 = run.lit.front().begin;
    for (const support::litphase& p : run.lit)
        out << "lit," << fixed(ms(p.begin - t0), 3) << ',' << fixed(ms(p.end - t0), 3) << '\n';
    for (const support::heardburst& b : run.bursts)
        out << "burst," << fixed(ms(b.begin - t0), 3) << ',' << fixed(ms(b.end - t0), 3) << '\n';
}

std::string figures(const std::vector<double>& v)
{
    if (v.empty())
        return "-";
    const spread s = spreadof(v);
    return "median " + fixed(signedmedian(v), 2) + ", |that| median " + fixed(s.median, 2) + ", p99 " +
           fixed(s.p99, 2) + ", largest " + fixed(s.largest, 2) + " ms";
}

}  // namespace

std::vector<presentedtone> presentedtoneruns(const std::string& program, double seconds, const std::string& folder)
{
    std::vector<presentedtone> all;
    for (bool xwayland : {false, true}) {
        presentedtone t;
        t.name = xwayland ? "Xwayland (SDL_VIDEODRIVER=x11)" : "native Wayland (SDL_VIDEODRIVER=wayland)";
        const std::string dir = folder + (xwayland ? "/tone-xwayland" : "/tone-wayland");
        t.note = support::sway::missing(xwayland);
        // An empty note means nothing is missing; the sound server is asked about only once sway
        // has what it needs.
        if (t.note.empty())
            t.note = support::soundserver::missing(support::soundkind::pipewire);
        if (!t.note.empty()) {
            t.note = "not measured: " + t.note;
            all.push_back(t);
            continue;
        }
        try {
            std::filesystem::create_directories(dir);
            const support::windowtone run = support::recordwindowtone(program, xwayland, seconds, dir);
            checkstop();
            writeruns(run, dir + "/tone.csv");
            // Assigns the timing base alone, so that the name and the empty note stay as they are.
            static_cast<tonetiming&>(t) = timingof(run.lit.size(), support::fit(run.lit, run.bursts));
        } catch (const std::exception& e) {
            checkstop();
            // The failure becomes this path's note, and the loop goes on to any path left.
            t.note = std::string("failed: ") + e.what();
        }
        all.push_back(t);
    }
    return all;
}

void printpresentedtone(const std::vector<presentedtone>& all, std::ostream& out)
{
    out << "\nThe tone as presented: one output at 60 Hz, rate 40 with S, the tone into a private PipeWire "
           "(its own protocol),\nits null sink's monitor recorded beside every refresh of the output\n";
    for (const presentedtone& t : all) {
        out << "\n" << t.name << "\n";
        if (!t.note.empty()) {
            out << "  " << t.note << "\n";
            continue;
        }
        out << "  lit phases presented: " << t.litphases << "\n"
            << "  lit presented -> first sample: " << figures(t.on) << "\n"
            << "  dark presented -> end of the tone: " << figures(t.off) << "\n"
            << "  tones more than 3 ms off at either end: " << t.offby3 << " of " << t.on.size()
            << "; with a hole: " << t.holes << "; lit phases without a tone: " << t.silent
            << "; bursts in the dark: " << t.indark << "\n";
    }
}

}  // namespace bench
