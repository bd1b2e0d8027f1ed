#include "terminal.h"

#include "handstrobe.h"
#include "plan.h"
#include "watched.h"

#include <deque>
#include <fstream>
#include <stdexcept>

using namespace std::chrono_literals;

namespace bench {

namespace {

constexpr double mib = 1024.0;

// N pressed this often at rate 30 takes flarix down to rate 1, a rate a
// cycle as it reads one key a cycle: one cycle of two phases at each of the
// rates between.
constexpr int fallingpresses = 29;
constexpr std::size_t fallingphases = 2 * (fallingpresses - 1);

bool sdlloaded(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libSDL2") != std::string::npos)
            return true;
    return false;
}

// Follows flarix through its cycles: each colour change seen becomes a phase
// with its planned length, the keys sent are read by the plan one a cycle as
// the program reads them, and the processor time is taken as each segment
// begins.
class follower {
public:
    explicit follower(watched& w) : followed(w) {}

    void update()
    {
        const auto& changes = followed.changes();
        for (; taken < changes.size(); ++taken) {
            const change& c = changes[taken];
            const bool lit = !isblack(c.colour);
            if (observed.empty() && !lit)
                continue;  // the black fill of the graphics start-up
            if (!observed.empty() && observed.back().lit == lit)
                throw std::runtime_error("two " + std::string(lit ? "lit" : "dark") + " phases in a row");
            if (lit) {
                if (!unread.empty()) {
                    plan.key(unread.front());
                    unread.pop_front();
                }
                length = plan.nextcycle();
                currentsegment = !unread.empty()    ? passingsegment
                                 : plan.automatic() ? automatic
                                                    : "rate " + std::to_string(plan.rate());
                lastlit = c.time;
                litcolour = c.colour;
            }
            if (observed.empty() || observed.back().segment != currentsegment)
                mark();
            observed.push_back({c.time, double(length), lit, currentsegment});
            ++counts[currentsegment];
        }
    }

    std::size_t count(const std::string& segment) const
    {
        auto it = counts.find(segment);
        return it == counts.end() ? 0 : it->second;
    }

    void waitcount(const std::string& segment, std::size_t n)
    {
        followed.until([&] { update(); return count(segment) >= n; }, timeoutfor(n), "phases of " + segment);
    }

    // Sends keys while the cycle that last began still runs; the program reads
    // them one a cycle from its end on, and `passing` names the phases of the
    // cycles before the last of them is read.
    void keysnow(const std::string& keys, const std::string& passing)
    {
        const double into = ms(clock::now() - lastlit);
        if (into > 2 * length - 2)
            throw std::runtime_error("the benchmark fell " + std::to_string(into) +
                                     " ms behind the cycle: which cycle reads the keys is unknown");
        followed.send(keys);
        unread.insert(unread.end(), keys.begin(), keys.end());
        passingsegment = passing;
    }

    void keysatlit(const std::string& keys, const std::string& passing)
    {
        const std::size_t seen = observed.size();
        followed.until([&] { update(); return observed.size() > seen && observed.back().lit; }, 5s, "a lit phase");
        keysnow(keys, passing);
    }

    // Presses X at random moments while `segment` runs for n phases or more,
    // each once the last one has shown.
    void presskeys(const std::string& segment, std::size_t n, std::size_t presses, std::mt19937& random,
                   std::vector<keypress>& out)
    {
        // Not before: behind keys still unread, X would wait its turn.
        waitcount(segment, 1);
        const double gap = double(n) * length / double(presses + 2);
        std::uniform_real_distribution<double> spacing(0.5 * gap, 1.5 * gap);
        auto next = clock::now() + std::chrono::microseconds(long(spacing(random) * 1000));
        std::optional<clock::time_point> sent;
        keypress press{};
        ptyterm::rgb before{};
        std::size_t shown = 0;
        followed.until(
            [&] {
                update();
                const auto now = clock::now();
                if (sent) {
                    for (; shown < followed.changes().size(); ++shown) {
                        const auto& c = followed.changes()[shown];
                        if (c.time > *sent && !isblack(c.colour) && c.colour != before) {
                            press.latency = ms(c.time - *sent);
                            out.push_back(press);
                            sent.reset();
                            next = now + std::chrono::microseconds(long(spacing(random) * 1000));
                            break;
                        }
                    }
                } else if (out.size() < presses && now >= next) {
                    before = litcolour;
                    press.offset = ms(now - lastlit);
                    press.cycle = 2.0 * length;
                    followed.send("X");
                    sent = clock::now();
                    shown = followed.changes().size();
                }
                // The segment goes on as long as the presses take.
                return count(segment) >= n && out.size() >= presses && !sent;
            },
            timeoutfor(n), "phases of " + segment + " with presses of X", next);
    }

    // Closes the last segment's processor time.
    void mark()
    {
        const auto now = clock::now();
        const double cpu = cputime(followed.pid());
        if (!observed.empty()) {
            const std::string& ended = observed.back().segment;
            shares[ended] = (cpu - cpuat) / (ms(now - markat) / 1000);
        }
        markat = now;
        cpuat = cpu;
    }

    const std::vector<phase>& phases() const { return observed; }
    const std::map<std::string, double>& cpushare() const { return shares; }

private:
    // Generous: under load a phase may run long, and the run must still end.
    clock::duration timeoutfor(std::size_t n) const
    {
        return std::chrono::milliseconds(long(3.0 * double(n) * (length + 50) + 30000));
    }

    watched& followed;
    phaseplan plan;
    std::deque<char> unread;
    std::string passingsegment;
    std::size_t taken = 0;
    std::vector<phase> observed;
    std::map<std::string, std::size_t> counts;
    unsigned length = 0;
    std::string currentsegment;
    clock::time_point lastlit;
    ptyterm::rgb litcolour;
    clock::time_point markat;
    double cpuat = 0;
    std::map<std::string, double> shares;
};

void measureall(run& r, const std::vector<std::pair<std::string, std::size_t>>& wanted)
{
    for (const auto& [name, count] : wanted)
        r.segments.emplace(name, measure(r.phases, name, count));
}

}  // namespace

run flarixrun(const runsizes& sizes, std::mt19937& random)
{
    run r;
    r.program = "flarix";
    watched w(flarixoptions({}));
    w.until([&] { return helpshown(w.session()); }, 5s, "the help text");
    r.startup = ms(w.session().chunks().back().time - w.started());

    follower f(w);
    w.send(" ");
    f.waitcount(rate30, sizes.steady + 1);
    f.keysatlit(std::string(fallingpresses, 'N'), falling);
    // A goes in the last cycle at rate 1, whose lit phase is the one before
    // the last `slowest` phases end.
    f.waitcount(rate1, sizes.slowest - 1);
    f.keysnow("A", rate1);
    f.waitcount(automatic, sizes.automatic + 1);
    // Any key ends the slow-down, at the rate A set: 40.
    f.keysatlit("X", automatic);
    f.presskeys(rate40, sizes.steady + 1, sizes.keypresses, random, r.keys);
    f.mark();

    r.peakmib = double(peakkib(w.pid())) / mib;
    r.sdlloaded = sdlloaded(w.pid());
    f.keysnow("Q", rate40);
    if (auto status = w.session().waitexit(5s); !status || *status != ptyterm::exitstatus::exited(0))
        throw std::runtime_error("flarix did not end cleanly after Q");
    r.phases = f.phases();
    r.cpushare = f.cpushare();
    measureall(r, {{rate30, sizes.steady},
                   {falling, fallingphases},
                   {rate1, sizes.slowest},
                   {automatic, sizes.automatic},
                   {rate40, sizes.steady}});
    return r;
}

run handrun(const std::string& name, const std::vector<std::string>& argv, std::size_t phases)
{
    run r;
    r.program = name;
    watched w(ptyoptions(argv));
    w.until([&] { return !w.changes().empty(); }, 5s, name + " starting");
    const auto t0 = clock::now();
    const double cpu0 = cputime(w.pid());
    // The first change may be the black phase.
    const std::size_t first = isblack(w.changes().front().colour) ? 1 : 0;
    w.until([&] { return w.changes().size() >= first + phases + 1; },
            std::chrono::milliseconds(long(3.0 * double(phases) * handphasems + 10000)), name);
    r.cpushare[rate30] = (cputime(w.pid()) - cpu0) / (ms(clock::now() - t0) / 1000);
    r.peakmib = double(peakkib(w.pid())) / mib;
    const auto& changes = w.changes();
    for (std::size_t i = first; i < changes.size(); ++i)
        r.phases.push_back({changes[i].time, handphasems, !isblack(changes[i].colour), rate30});
    measureall(r, {{rate30, phases}});
    return r;
}

footprint flarixfootprint(const std::string& label, const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& keys)
{
    watched w(flarixoptions(env));
    w.until([&] { return helpshown(w.session()); }, 5s, "the help text");
    w.send(" ");
    w.until([&] { return w.changes().size() >= 2; }, 5s, "flashing");
    w.send(keys);
    // The keys take effect within a cycle; the figures follow from the next.
    const auto settled = clock::now() + 100ms;
    w.until([&] { return clock::now() >= settled; }, 5s, "flashing", settled);
    const auto t0 = clock::now();
    const double cpu0 = cputime(w.pid());
    const auto t1 = t0 + 1s;
    w.until([&] { return clock::now() >= t1; }, 5s, "flashing", t1);
    footprint f{label, 0, (cputime(w.pid()) - cpu0) / (ms(clock::now() - t0) / 1000), sdlloaded(w.pid())};
    f.peakmib = double(peakkib(w.pid())) / mib;
    w.send("Q");
    w.session().waitexit(5s);
    return f;
}

}  // namespace bench
