// A program under a pseudo-terminal whose screen libvterm keeps, with the
// time of every change of the whole screen to one colour. The times are those
// of the harness's reads of the pty master, taken as the terminal would show
// each frame; the waits here pump in a tight poll loop so that they are late
// by no more than the wake-up of this process.
#pragma once

#include "common.h"
#include "support/ptyterm.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

struct change {
    clock::time_point time;
    ptyterm::rgb colour;
};

bool isblack(ptyterm::rgb c);

class watched {
public:
    explicit watched(const ptyterm::options& options);

    ptyterm::session& session() { return pty; }
    pid_t pid() const { return pty.pid(); }
    // Just before the fork.
    clock::time_point started() const { return startat; }
    const std::vector<change>& changes() const { return colourchanges; }

    // Pumps until done() holds, waking by `wake` at the latest so that done()
    // can act on the time. Throws after timeout, on a stop request, or when
    // the program ends first.
    void until(const std::function<bool()>& done, clock::duration timeout, const std::string& what,
               std::optional<clock::time_point> wake = std::nullopt);
    void send(std::string_view keys) { pty.send(keys); }

private:
    clock::time_point startat;
    ptyterm::session pty;
    std::vector<change> colourchanges;
};

// The options every run of a program under the pseudo-terminal shares.
ptyterm::options ptyoptions(std::vector<std::string> argv);

// build/flarix in the folder of its driver file, with extra environment.
ptyterm::options flarixoptions(const std::vector<std::pair<std::string, std::string>>& env);

// The whole help text is on the screen.
bool helpshown(const ptyterm::session& s);

}  // namespace bench
