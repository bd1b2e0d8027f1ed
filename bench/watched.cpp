#include "watched.h"

#include "support/quietsound.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace bench {

bool isblack(ptyterm::rgb c)
{
    return c == ptyterm::rgb{0, 0, 0};
}

watched::watched(const ptyterm::options& options) : startat(clock::now()), pty(options)
{
    pty.setbackgroundobserver(
        [this](const std::optional<ptyterm::background>& bg, ptyterm::clock::time_point time) {
            if (bg && !bg->isdefault)
                colourchanges.push_back({time, bg->colour});
        });
}

void watched::until(const std::function<bool()>& done, clock::duration timeout, const std::string& what,
                    std::optional<clock::time_point> wake)
{
    const auto deadline = clock::now() + timeout;
    while (!done()) {
        checkstop();
        const auto now = clock::now();
        if (now >= deadline)
            throw std::runtime_error(what + ": not within " + std::to_string(int(ms(timeout))) + " ms");
        if (auto status = pty.exitstatus()) {
            std::ostringstream why;
            why << what << ": the program " << *status << " first";
            throw std::runtime_error(why.str());
        }
        // Data wakes the poll at once; the slice only bounds how late a
        // wake-up by time may be.
        auto slice = std::min(deadline, wake && *wake > now ? *wake : now + std::chrono::milliseconds(10)) - now;
        pty.pump(std::chrono::milliseconds(std::max(1L, long(std::ceil(ms(slice))))));
    }
}

ptyterm::options ptyoptions(std::vector<std::string> argv)
{
    ptyterm::options o;
    o.argv = std::move(argv);
    o.cwd = BUILD_DIR;
    o.rows = 25;
    o.cols = 80;
    o.env.push_back({"COLORTERM", "truecolor"});
    return o;
}

ptyterm::options flarixoptions(const std::vector<std::pair<std::string, std::string>>& env)
{
    ptyterm::options o = ptyoptions({FLARIX_BINARY});
    // ALSA's null device takes the tone without a sound card, and no sound
    // server of the machine's is used: the stream runs as it would on one.
    for (const auto& variable : support::nosoundserver())
        o.env.push_back(variable);
    for (const auto& [name, value] : env)
        o.env.push_back({name, value});
    return o;
}

// The help text is shown, and the terminal asked what proves it: keys sent
// from now on count.
bool helpshown(const ptyterm::session& s)
{
    const std::string out = s.output();
    const std::size_t text = out.find("Press a key to begin.");
    return s.rowtext(0).find("flarix") != std::string::npos && s.rowtext(23) == "Press a key to begin." &&
           text != std::string::npos && out.find("\x1b[c", text) != std::string::npos;
}

}  // namespace bench
