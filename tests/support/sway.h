// A Wayland compositor of its own (sway, headless, or nested in a headless
// one) for the tests and the benchmark: several outputs with a real frame
// clock and no GPU, keys through the virtual keyboard protocol (wtype) and
// pictures of an output (grim). Run as the user nobody when started as
// root, which sway refuses; root's clients reach its sockets all the same.
#pragma once

#include "support/process.h"
#include "support/tempdir.h"

#include <string>
#include <utility>
#include <vector>

namespace support {

// One output: its mode, and where it sits in the layout. Outputs at the
// same place mirror each other.
struct swayoutput {
    int width = 640;
    int height = 480;
    int hertz = 60;
    int x = 0;
    int y = 0;
};

class sway {
public:
    // The outputs are HEADLESS-1, HEADLESS-2, ... in order. With xwayland,
    // sway serves X clients through its own Xwayland, started when the first
    // one connects. The compositor's messages go to folder, or to a folder of
    // its own. Throws std::runtime_error if it does not start.
    sway(const std::vector<swayoutput>& outputs, bool xwayland, const std::string& folder = "");
    // A compositor nested in host, natively: its outputs WL-1, WL-2, ... are
    // windows of host's, each full screen on host's output of the same
    // number and at the same place in the layout (WL-4 and on, as
    // create_output makes them, take the places of WL-1 and on again).
    // Unlike a headless output of sway 1.7, one of these can be taken away:
    // unplug().
    sway(const sway& host, const std::string& folder = "");

    // The first program of those the compositor needs that is not installed,
    // or empty: a test skips with it.
    static std::string missing(bool xwayland);

    // What a client is started with: WAYLAND_DISPLAY (a path),
    // XDG_RUNTIME_DIR and SWAYSOCK; DISPLAY, for the X path, or unset
    // without it.
    std::vector<std::string> env() const;
    // The compositor's socket, as a path, for a client that connects itself.
    std::string socketpath() const { return home.path() + "/" + socket; }
    // ":N", or empty without xwayland.
    const std::string& xdisplay() const { return x; }
    // "HEADLESS-1" for the first output, or "WL-1" nested.
    std::string outputname(std::size_t index) const;

    // A client of the compositor, as spawn has it, with env() added first.
    child start(spawn how) const;
    // swaymsg with these arguments, e.g. {"-t", "get_outputs"} or
    // {"output", "HEADLESS-2", "disable"}; what it printed. Throws if it fails.
    std::string msg(const std::vector<std::string>& args) const;
    // The windows whose titles begin with prefix, by the output they are on
    // as the compositor's tree has them: {output, title}, in its order.
    std::vector<std::pair<std::string, std::string>> windows(const std::string& prefix = "flarix") const;
    // wtype with these arguments, e.g. {"q"}, {"-k", "space"} or
    // {"-M", "ctrl", "c", "-m", "ctrl"}, after the 400 ms its virtual
    // keyboard takes to reach the focused window. Throws if it fails.
    void type(const std::vector<std::string>& args) const;
    // The output as grim takes it: a binary PPM (P6, 8 bits), its pixels as
    // the compositor composed them.
    std::string screenshot(const std::string& output) const;

    // The compositor goes away at once, as when it crashes.
    void kill();
    // Whether unplug() can take an output away: nested, always; headless,
    // from sway 1.10 on (1.7 cannot).
    bool unplugs() const;
    // The output at index goes, as a monitor unplugged does: nested, its
    // window in host is closed.
    void unplug(std::size_t index) const;

private:
    // Starts sway with the config's own lines and the environment's
    // variables added to those every compositor here has.
    void launch(const std::string& config, const std::vector<std::string>& environment, bool xwayland,
                const std::string& folder);
    std::string run(const std::vector<std::string>& argv, const char* what) const;

    tempdir home{"flarix-sway"};  // XDG_RUNTIME_DIR and HOME, the user's own
    child server;
    std::string socket, ipc, x;
    std::vector<swayoutput> layout;
    std::string outputprefix = "HEADLESS-";
    const sway* host = nullptr;
};

}  // namespace support
