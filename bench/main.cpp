// flarix-bench: how well flarix keeps its phases, what it costs the machine,
// and how the strobes a user would write by hand compare, on an idle machine
// and with every processor kept busy; with --terminals, how terminal
// emulators paint them; with --displays, how the window edition shows on
// several displays with a real frame clock, and its tone against that.
//
//   flarix-bench [--quick] [--out DIR]
//   flarix-bench --tone [--quick] [--out DIR]
//   flarix-bench --terminals [--quick] [--only NAME]... [--out DIR]
//   flarix-bench --displays [--quick] [--program PATH] [--out DIR]
#include "common.h"
#include "displays.h"
#include "presentedtone.h"
#include "handstrobe.h"
#include "report.h"
#include "svg.h"
#include "terminals.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <sys/utsname.h>

namespace {

using namespace bench;

// The backslashes are doubled so that bash's printf receives \e and turns it into the escape byte
// itself. Each turn is white, sleep, black, sleep, with both waits taken from shellsleep, "sleep
// 0.033" at 33 ms. terminalbenchmark passes on the same text, so both benchmarks run one loop.
std::string shellloop()
{
    return "while :; do printf '\\e[48;2;255;255;255m\\e[H\\e[2J'; " + shellsleep() +
           "; printf '\\e[48;2;0;0;0m\\e[H\\e[2J'; " + shellsleep() + "; done";
}

tonesizes tonelengths(bool quick)
{
    // Empty braces leave the full run to the defaults of tonesizes; only the quick run names its
    // figures here.
    return quick ? tonesizes{10, 5} : tonesizes{};
}

// A route whose server is missing has a note too, but did not fail.
bool failed(const std::vector<toneroute>& routes)
{
    // rfind with position 0 can match at the very start alone, so a note with "failed" further in
    // does not count. An empty list counts as no failure.
    return std::any_of(routes.begin(), routes.end(),
                       [](const toneroute& r) { return r.note.rfind("failed", 0) == 0; });
}

// What main gathers from the arguments. At most one of terminals, tone and displays may be set by
// the time a benchmark starts; with none set the main benchmark runs.
struct settings {
    bool quick = false;
    bool terminals = false;
    bool tone = false;
    bool displays = false;
    std::string program = std::string(BUILD_DIR) + "/flarix-window";
    // As typed by the user, but main has already matched each against terminalnames. Empty when
    // --only was not given.
    std::vector<std::string> only;
    std::string out = "bench-results";
};

// The caller picks the stream: standard output for --help, standard error when the arguments are
// wrong.
void usage(std::ostream& out)
{
    out << "usage: flarix-bench [--quick] [--out DIR]\n"
           "       flarix-bench --tone [--quick] [--out DIR]\n"
           "       flarix-bench --terminals [--quick] [--only NAME]... [--out DIR]\n"
           "       flarix-bench --displays [--quick] [--program PATH] [--out DIR]\n"
           "  --quick      fewer phases (about a minute instead of five); with --terminals,\n"
           "               flarix alone, 60 phases a stretch (five minutes instead of twenty)\n"
           "  --out DIR    where the table, the CSV files and the SVG go (default bench-results)\n"
           "  --tone       the tone alone, through private PulseAudio and PipeWire servers:\n"
           "               tone.txt and tone.csv\n"
           "  --terminals  flarix and the shell loop in terminal emulators under Xvfb, timed\n"
           "               from the window's pixels: terminals.txt, terminals.csv,\n"
           "               terminal-phases.csv and terminals/ with each run's logs\n"
           "  --displays   flarix-window on headless sway with three outputs at 60, 144 and 50 Hz,\n"
           "               natively and through Xwayland, each output's frames as presented:\n"
           "               displays.txt, and displays/ with the logs and every refresh recorded\n"
           "               (frames.csv); then its tone as presented, into a private PipeWire\n"
           "               (tone.csv); --quick: 5 s a setting instead of 10\n"
           "  --program PATH  with --displays, that build of flarix-window (default build/flarix-window)\n"
           "  --only NAME  that terminal alone (its name or first word), one of:\n";
    // Asked of the same function that main checks --only against, so the help lists just the names
    // that are accepted.
    for (const std::string& name : bench::terminalnames())
        out << "                 " << name << "\n";
}

// One line for the headings, such as "8 processors (model), Linux release". A part that cannot be
// read is left out instead of failing the run.
std::string machine()
{
    std::ostringstream s;
    s << processors() << " processors";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            // The line reads "model name", a tab, a colon, a space and the model, so the text
            // starts two characters after the colon. The file repeats the line for every
            // processor; the first is enough.
            s << " (" << line.substr(line.find(':') + 2) << ")";
            break;
        }
    utsname u;
    if (uname(&u) == 0)
        s << ", Linux " << u.release;
    return s.str();
}

// Progress goes to standard error, which leaves standard output to the finished table. The seconds
// count from the object's construction, so each benchmark makes its own as its first step.
class progress {
public:
    void operator()(const std::string& what) const
    {
        std::cerr << "[" << int(ms(clock::now() - start) / 1000) << " s] " << what << std::endl;
    }

private:
    clock::time_point start = clock::now();
};

// Runs the three strobes strictly one after another, so that none of them is measured while
// another is drawing. The caller sets up the load before the call and must keep it up until the
// return.
condition measurecondition(const std::string& name, const std::string& load, const runsizes& sizes,
                           std::mt19937& random, const progress& say)
{
    condition c{name, load, 0, {}, {}, {}};
    // Takes the first field, the one-minute average, before any strobe starts and adds to it. If
    // the file cannot be opened the figure stays 0.
    std::ifstream("/proc/loadavg") >> c.loadavg;
    say(name + ": flarix at rate 30, down to 1, A, then rate 40");
    c.flarix = flarixrun(sizes, random);
    say(name + ": the shell loop");
    // bash is named outright because its printf knows \e, which POSIX does not ask of a plain sh.
    c.shell = handrun("shell loop", {"bash", "-c", shellloop()}, sizes.steady);
    say(name + ": the C++ loop");
    c.handcpp = handrun("C++ loop", {HANDSTROBE_BINARY}, sizes.steady);
    return c;
}

// Measures the idle machine first and brings in the busy load last. A failed tone route or window
// run turns the exit status to 1 but the rest is still measured and written; other exceptions go
// up to main and end the run.
int benchmark(const settings& set)
{
    const progress say;
    std::filesystem::create_directories(set.out);
    const runsizes sizes = set.quick ? runsizes{150, 2, 30, 6} : runsizes{};
    // The same moments for the presses of X in every run.
    std::mt19937 random(20240601);

    results r;
    r.mode = set.quick ? "quick" : "full";
    r.machine = machine();
    r.conditions.push_back(measurecondition("idle", "", sizes, random, say));

    say("idle: memory and processor time by sound output");
    // A reference into the conditions vector: the push_back of the busy condition below may move
    // the elements, so idle must not be used after that.
    const run& idle = r.conditions.front().flarix;
    // ALSA_CONFIG_PATH points the ALSA library at a file that is not there, so it finds no device
    // definitions to open.
    r.footprints.push_back(flarixfootprint("no sound server and no ALSA device, tone on (S)",
                                           {{"ALSA_CONFIG_PATH", "/nonexistent/flarix-alsa.conf"}}, "S"));
    // This row costs no extra run: its figures come from the idle condition just measured. at
    // throws if that run holds no share for rate 30, where a plain subscript would not report it.
    r.footprints.push_back({"ALSA's null device, tone off (the run above, rate 30)", idle.peakmib,
                            idle.cpushare.at(rate30), idle.sdlloaded});
    r.footprints.push_back(flarixfootprint("ALSA's null device, tone on (S)", {}, "S"));

    say("idle: Ctrl-C and SIGKILL while flashing");
    r.ctrlc = breakruns(set.quick ? 3 : 8, random);

    r.tone = toneruns(tonelengths(set.quick), say);
    // From here on status can only go from 0 to 1; a window run that works does not clear a tone
    // failure.
    int status = failed(r.tone) ? 1 : 0;
    say("idle: the window edition");
    try {
        r.window = windowrun(set.quick ? 100 : 150, r.windownote);
    } catch (const std::exception& e) {
        // Overwrites whatever windowrun may have put in the note. Catching here, not in main,
        // keeps the results gathered so far.
        r.windownote = std::string("failed: ") + e.what();
        status = 1;
    }

    {
        const unsigned n = processors();
        // The braces bound the life of load: it is made just before the busy condition and
        // destroyed straight after it, before the tables are written.
        const busyload load(n);
        r.conditions.push_back(measurecondition(
            "busy", std::to_string(load.count()) + " busy-loop processes at normal priority", sizes, random, say));
    }

    // The table is built in memory once, so the screen and table.txt get the same text.
    std::ostringstream table;
    printtable(r, table);
    std::cout << table.str();
    std::ofstream(set.out + "/table.txt") << table.str();
    writecsv(r, set.out);
    writesvg(r, set.out + "/flarix-bench.svg");
    say("written to " + set.out + ": table.txt, summary.csv, phases.csv, keys.csv, ctrlc.csv" +
        ", tone.csv, flarix-bench.svg");
    return status;
}

// The tone part of the main benchmark on its own, with the same lengths and the same test for
// failure: a route left out for want of its server does not change the exit status.
int tonebenchmark(const settings& set)
{
    const progress say;
    std::filesystem::create_directories(set.out);
    const std::vector<toneroute> routes = toneruns(tonelengths(set.quick), say);
    std::ostringstream table;
    table << "flarix's tone, " << (set.quick ? "quick" : "full") << " run: " << machine() << "\n\n";
    printtonetable(routes, table);
    std::cout << table.str();
    std::ofstream(set.out + "/tone.txt") << table.str();
    writetonecsv(routes, set.out);
    say("written to " + set.out + ": tone.txt, tone.csv");
    return failed(routes) ? 1 : 0;
}

int terminalbenchmark(const settings& set)
{
    const progress say;
    std::filesystem::create_directories(set.out);
    // Read before the terminals start, since they would raise it; 0 if it cannot be read.
    double loadavg = 0;
    std::ifstream("/proc/loadavg") >> loadavg;
    // The lambda hands terminalruns the progress object as a plain callback; it holds a reference
    // to say, which outlives the call.
    const std::vector<terminalresult> all =
        terminalruns({set.quick, set.only, set.out, shellloop()}, [&](const std::string& s) { say(s); });
    std::ostringstream table;
    // to_string gives six decimals, so four characters turn "0.520000" into "0.52" and "12.340000"
    // into "12.3".
    printterminals(all,
                   "flarix in terminal emulators, " + std::string(set.quick ? "quick" : "full") + " run: " +
                       machine() + "; load average " + std::to_string(loadavg).substr(0, 4) + " at the start" +
                       "\nEach colour change timed as painted: the window's middle column read from the screen "
                       "every 250 us (Xvfb, 1920x1080, openbox),\nagainst when flarix-relay, a pty between the "
                       "terminal and the program, read the change from the program.",
                   table);
    std::cout << table.str();
    std::ofstream(set.out + "/terminals.txt") << table.str();
    writeterminalcsv(all, set.out);
    say("written to " + set.out + ": terminals.txt, terminals.csv, terminal-phases.csv, terminals/");
    return 0;
}

// The source a build of the program came from, as its build folder and git
// tell, e.g. "/work/flarix, branch main at 1a2b3c4"; empty if they do not.
std::string builtfrom(const std::string& program)
{
    // CMake keeps its cache at the top of the build folder, so it is looked for beside the
    // program: build/CMakeCache.txt for build/flarix-window.
    std::ifstream cache(std::filesystem::path(program).parent_path() / "CMakeCache.txt");
    std::string source;
    for (std::string line; std::getline(cache, line);)
        if (line.rfind("CMAKE_HOME_DIRECTORY:INTERNAL=", 0) == 0)
            source = line.substr(line.find('=') + 1);
    // Without a source folder there is nothing to run git on, and the heading leaves out its
    // "built from" part.
    if (source.empty())
        return "";
    // Runs git in the source folder, whatever the current one is, and returns what it printed. The
    // wait is limited to 10 s.
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", source});
        child c(spawn{args, {}, "", -1, "|", "-"});
        c.wait(std::chrono::seconds(10));
        std::string out = c.output();
        // git ends its answer with a newline, which would break the heading in the middle of a
        // line.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    // On a detached head git answers "HEAD" for the branch. An empty head drops branch and commit
    // together from the text.
    const std::string branch = git({"rev-parse", "--abbrev-ref", "HEAD"}), head = git({"log", "-1", "--format=%h"});
    // diff --quiet tells by its exit status: 0 when src/ matches the last commit, staged edits
    // included. Files git does not track are not looked at.
    child changed(spawn{{"git", "-C", source, "diff", "--quiet", "HEAD", "--", "src"}, {}, "", -1, "", "-"});
    const bool clean = changed.wait(std::chrono::seconds(10)) == support::exitstatus::exited(0);
    return source + (head.empty() ? "" : ", branch " + branch + " at " + head) + (clean ? "" : ", src/ changed since");
}

// Two measurements with one report: the displays first, then the tone, both logging into the
// displays folder. The exit status is 0 as soon as one path gave a setting; the tone has no say in
// it.
int displaysbenchmark(const settings& set)
{
    const progress say;
    std::filesystem::create_directories(set.out);
    double loadavg = 0;
    std::ifstream("/proc/loadavg") >> loadavg;
    say("flarix-window on headless sway, natively and through Xwayland: rate 30, 40, 1, the slow-down");
    const std::string from = builtfrom(set.program);
    // The 5 or 10 s a setting appears again in the heading and in the call for the tone; change
    // them together or the report will misstate the run.
    const std::vector<displayspath> all =
        displaysruns({set.program, set.quick ? 5.0 : 10.0}, set.out + "/displays");
    std::ostringstream table;
    const std::string heading =
        "flarix-window on several displays, " + std::string(set.quick ? "quick" : "full") + " run: " + machine() +
        "; load average " + std::to_string(loadavg).substr(0, 4) + " at the start\nThe program: " + set.program +
        (from.empty() ? "" : " (built from " + from + ")") +
        "\nHeadless sway (pixman), three outputs of 640x480 side by side at 60, 144 and 50 Hz. Each output's "
        "refreshes as presented,\nthrough wlroots' screen copy protocol: every refresh, and those that something "
        "was committed to, read at the centre.\nA phase's refreshes: its presented length over the output's "
        "measured refresh period. A lost phase: one of the plan\nthat never showed, the phases either side of it "
        "seen as one. " +
        std::string(set.quick ? "5" : "10") + " s at each setting; the slow-down from its first phase, started at rate 1.";
    printdisplays(all, heading, table);
    say("flarix-window's tone as presented, natively and through Xwayland");
    const std::vector<presentedtone> tones =
        presentedtoneruns(set.program, set.quick ? 5.0 : 10.0, set.out + "/displays");
    // Appended to the table that printdisplays began, so displays.txt holds both.
    printpresentedtone(tones, table);
    std::cout << table.str();
    std::ofstream(set.out + "/displays.txt") << table.str();
    say("written to " + set.out + ": displays.txt, displays/");
    bool measured = false;
    for (const displayspath& p : all)
        measured = measured || !p.settings.empty();
    return measured ? 0 : 1;
}

}  // namespace

// Exits with 0 for success or --help, 1 when a benchmark fails and 2 when the arguments are wrong.
// Options that take a value also require that one follows, so a trailing --out falls through to
// the last branch and shows the usage.
int main(int argc, char** argv)
{
    settings set;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            set.quick = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            set.out = argv[++i];
        } else if (std::strcmp(argv[i], "--tone") == 0) {
            set.tone = true;
        } else if (std::strcmp(argv[i], "--terminals") == 0) {
            set.terminals = true;
        } else if (std::strcmp(argv[i], "--displays") == 0) {
            set.displays = true;
        } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
            set.program = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            const std::vector<std::string> names = bench::terminalnames();
            set.only.emplace_back(argv[++i]);
            // A mistyped name is turned down here, before any time is spent on runs. names holds
            // the full names; terminalnamed decides whether the argument fits one.
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& n) { return bench::terminalnamed(n, set.only.back()); })) {
                usage(std::cerr);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0) {
            // Answered as soon as it is met, so arguments after it are not checked.
            usage(std::cout);
            return 0;
        } else {
            usage(std::cerr);
            return 2;
        }
    }
    bench::catchstop();
    try {
        // Each flag counts as 1, so --tone with --displays makes 2 and is refused. Repeating one
        // flag still makes 1.
        if (int(set.terminals) + int(set.displays) + int(set.tone) > 1) {
            usage(std::cerr);
            return 2;
        }
        return set.terminals  ? terminalbenchmark(set)
               : set.displays ? displaysbenchmark(set)
               : set.tone     ? tonebenchmark(set)
                              : benchmark(set);
    } catch (const std::exception& e) {
        // Catching here also makes sure the stack is unwound, so the destructors of a benchmark's
        // local objects run before the program ends; an uncaught exception would not promise that.
        std::cerr << "flarix-bench: " << e.what() << std::endl;
        return 1;
    }
}
