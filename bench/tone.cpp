/*
 * Measures flarix's tone against real sound servers, one route at a time. For each route, toneruns
 * starts a server and takes processor time with the tone off and then on, then starts a fresh
 * server, records the tone and fits its bursts to the lit phases seen on the pseudo-terminal. Both
 * halves fill the same toneroute, and each ends by timing Q, the second time with the server
 * stopped. A route that cannot run or fails carries a note, and the others still go ahead.
 */
#include "tone.h"

#include "watched.h"

#include "support/soundserver.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace bench {

namespace {

using support::soundkind;

// How flarix reaches the server: PulseAudio's protocol, PipeWire's own, or
// ALSA's plugin for PulseAudio, the way there of a program that speaks only
// ALSA (no sound card can be had here for ALSA itself).
enum class way { pulse, pipewire, alsa };

struct route {
    const char* name;
    soundkind kind;
    way through;
};

const route routes[] = {
    {"PulseAudio", soundkind::pulseaudio, way::pulse},
    {"PipeWire through pipewire-pulse", soundkind::pipewire, way::pulse},
    {"PipeWire natively", soundkind::pipewire, way::pipewire},
    {"ALSA, its plugin for PulseAudio", soundkind::pulseaudio, way::alsa},
};

// flarix as a client of the server, with no ALSA device beside it, as on a
// desktop whose server holds the sound card. For the routes through
// PulseAudio's protocol, PipeWire's own socket is hidden; for ALSA's,
// PulseAudio's too, but to the plugin.
ptyterm::options clientoptions(const route& r, const support::soundserver& server, const std::string& nowhere)
{
    ptyterm::options o = ptyoptions({FLARIX_BINARY});
    for (const auto& v : server.clientvariables())
        o.env.push_back(v);
    if (r.through == way::alsa) {
        const std::string conf = nowhere + "/alsa-pulse.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program starts and reads it.
        std::ofstream(conf) << "pcm.!default { type pulse server \"unix:" << server.runtimedir()
                            << "/pulse/native\" }\n";
        o.env.push_back({"ALSA_CONFIG_PATH", conf});
        o.env.push_back({"PULSE_SERVER", "unix:/nonexistent/flarix"});
    } else {
        o.env.push_back({"ALSA_CONFIG_PATH", nowhere + "/alsa.conf"});
    }
    if (r.through != way::pipewire)
        o.env.push_back({"PIPEWIRE_RUNTIME_DIR", nowhere});
    return o;
}

void waituntil(watched& w, clock::time_point t, const std::string& what)
{
    // The timeout is the time left plus 5 s, so the wait ends by reaching t, not by timing out.
    // Passing t as the wake keeps the last poll from sleeping past it.
    w.until([&] { return clock::now() >= t; }, t - clock::now() + 5s, what, t);
}

// From the help text to flashing at rate 40, tone on or off.
void rate40(watched& w, bool tone)
{
    w.until([&] { return helpshown(w.session()); }, 5s, "the help text");
    w.send(" ");
    // Two colour changes prove that the flashing has begun before the next keys are sent.
    w.until([&] { return w.changes().size() >= 2; }, 5s, "flashing");
    // One key a cycle: ten cycles take well under a second.
    w.send((tone ? "S" : "") + std::string(10, 'M'));
    waituntil(w, clock::now() + 1500ms, "rate 40");
}

double servercpu(support::soundserver& server)
{
    double sum = 0;
    for (pid_t pid : server.pids())
        sum += cputime(pid);
    return sum;
}

// Q to the end, or nullopt after the limit.
std::optional<double> quit(watched& w)
{
    const auto asked = clock::now();
    w.send("Q");
    const auto limit = std::chrono::milliseconds(long(tonequitlimitms));
    if (!w.session().waitexit(limit))
        return std::nullopt;
    return ms(clock::now() - asked);
}

void cost(const route& r, support::soundserver& server, const std::string& nowhere, double seconds,
          toneroute& out)
{
    watched w(clientoptions(r, server, nowhere));
    rate40(w, false);
    const auto span = std::chrono::milliseconds(long(seconds * 1000));
    // Divides by the time that really passed, not the span asked for, as the wait may end late: 2
    // s of processor time over 10 s gives 0.2 of a core.
    auto measure = [&](double& flarix, double& serv) {
        const double f0 = cputime(w.pid()), s0 = servercpu(server);
        const auto t0 = clock::now();
        waituntil(w, t0 + span, "flashing");
        const double wall = ms(clock::now() - t0) / 1000;
        flarix = (cputime(w.pid()) - f0) / wall;
        serv = (servercpu(server) - s0) / wall;
    };
    // Must come before S is sent, so that the first figures are of a run that has never had the
    // tone on.
    measure(out.flarixoff, out.serveroff);
    w.send("S");
    waituntil(w, clock::now() + 1s, "the tone on");
    measure(out.flarixon, out.serveron);
    out.quit = quit(w);
}

// A lit phase is a colour directly followed by black, and counts if it starts within [from, to).
// With white at 0 ms, black at 12 and white at 25, only 0 to 12 is returned: the last change has
// no end yet.
std::vector<support::litphase> litphases(const std::vector<change>& changes, clock::time_point from,
                                         clock::time_point to)
{
    std::vector<support::litphase> lit;
    for (std::size_t i = 0; i + 1 < changes.size(); ++i)
        if (!isblack(changes[i].colour) && isblack(changes[i + 1].colour) && changes[i].time >= from &&
            changes[i].time < to)
            lit.push_back({changes[i].time, changes[i + 1].time});
    return lit;
}

void timing(const route& r, support::soundserver& server, const std::string& nowhere, double seconds,
            toneroute& out)
{
    support::soundrecorder rec(server);
    watched w(clientoptions(r, server, nowhere));
    rate40(w, true);
    out.socket = server.socketof(w.pid());
    const auto from = clock::now();
    waituntil(w, from + std::chrono::milliseconds(long(seconds * 1000)), "flashing with the tone");
    // Phases starting in the last 100 ms are left out, and the recording runs on another 100 ms,
    // so the bursts of the phases that count have time to arrive.
    const auto to = clock::now() - 100ms;
    waituntil(w, clock::now() + 100ms, "the last burst");

    const auto lit = litphases(w.changes(), from, to);
    // Assigns only the timing part of the result; the name, socket and processor figures already
    // in it stay.
    static_cast<tonetiming&>(out) = timingof(lit.size(), support::fit(lit, rec.bursts()));

    // Stopped only once the bursts have been fitted, and resumed only after quit returns, so the
    // whole wait for Q is against a stopped server.
    server.stop();
    out.quitstopped = quit(w);
    server.resume();
}

}  // namespace

tonetiming timingof(std::size_t litphases, const support::tonefit& f)
{
    tonetiming t;
    t.litphases = litphases;
    t.on = f.start;
    t.off = f.end;
    t.hz = f.hz;
    t.holes = f.split;
    t.silent = f.silent;
    t.indark = f.stray;
    // A phase counts once even if both its ends are off: a start of 4 ms with an end of -5 ms adds
    // 1, and exactly 3 ms adds nothing. The starts and ends must be equally many.
    for (std::size_t i = 0; i < f.start.size(); ++i)
        t.offby3 += std::fabs(f.start[i]) > 3 || std::fabs(f.end[i]) > 3;
    return t;
}

std::vector<toneroute> toneruns(const tonesizes& sizes, const std::function<void(const std::string&)>& say)
{
    std::vector<toneroute> all;
    for (const route& r : routes) {
        toneroute out;
        out.name = r.name;
        out.note = support::soundserver::missing(r.kind);
        if (out.note.empty()) try {
            // The inner block ends the first server before the second one of the same route
            // starts.
            const support::tempdir nowhere("flarix-nowhere");
            {
                say(std::string("tone: ") + r.name + ", processor time with the tone off and on");
                support::soundserver server(r.kind);
                cost(r, server, nowhere.path(), sizes.costseconds, out);
            }
            say(std::string("tone: ") + r.name + ", the tone recorded, then Q with the server stopped");
            support::soundserver server(r.kind);
            timing(r, server, nowhere.path(), sizes.seconds, out);
        } catch (const std::exception& e) {
            // A stop request also arrives here as an exception; checking again lets it end the
            // whole run instead of being noted as a failed route. Figures gathered before a
            // failure stay beside the note.
            checkstop();
            out.note = std::string("failed: ") + e.what();
        }
        all.push_back(out);
    }
    return all;
}

}  // namespace bench
