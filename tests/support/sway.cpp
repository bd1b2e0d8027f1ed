/*
 * Runs a sway process in a temporary home, either headless or as a client of another sway, and
 * drives it with command-line tools. Both constructors compose the output lines of a config and
 * hand them to launch(), which starts the process and waits for a file naming its sockets. Those
 * names go into env(), which start() puts ahead of a client's own variables; msg(), type() and
 * screenshot() reach start() through run(). A nested compositor keeps a pointer to its host and
 * sends it commands, so the host must outlive it.
 */
#include "sway.h"

#include "support/files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace support {

namespace {

// The same number is written out in setpriv's arguments in launch(), as user and as group, so they
// must change together.
constexpr uid_t nobody = 65534;

}  // namespace

std::string sway::missing(bool xwayland)
{
    // The order decides which name is returned when several are absent. setpriv counts only for
    // root, since launch() puts it in front of sway only then.
    std::vector<std::string> tools{"sway", "swaymsg", "wtype", "grim"};
    if (::geteuid() == 0)
        tools.emplace_back("setpriv");
    if (xwayland)
        tools.insert(tools.end(), {"Xwayland", "xhost"});
    for (const std::string& tool : tools)
        if (!onpath(tool))
            return tool;
    return "";
}

std::string sway::outputname(std::size_t index) const
{
    // Indexes count from 0 and names from 1: index 2 is "HEADLESS-3", or "WL-3" nested.
    return outputprefix + std::to_string(index + 1);
}

sway::sway(const std::vector<swayoutput>& outputs, bool xwayland, const std::string& folder) : layout(outputs)
{
    // Twice as many places as outputs: create_output adds the others in
    // the places of the first and on again.
    std::ostringstream config;
    for (std::size_t i = 0; i < 2 * outputs.size(); ++i) {
        // With three outputs, i = 4 writes HEADLESS-5 with the mode and place of outputs[1]. An
        // empty list never gets here, so the remainder is not taken by zero.
        const swayoutput& o = outputs[i % outputs.size()];
        config << "output " << outputname(i) << " mode --custom " << o.width << 'x' << o.height << '@' << o.hertz
               << "Hz position " << o.x << ' ' << o.y << "\n";
    }
    launch(config.str(), {"WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs.size())},
           xwayland, folder);
}

sway::sway(const sway& h, const std::string& folder) : layout(h.layout), outputprefix("WL-"), host(&h)
{
    // Twice as many places as outputs: for those that create_output adds.
    std::ostringstream config;
    for (std::size_t i = 0; i < 2 * layout.size(); ++i) {
        const std::size_t at = i % layout.size();
        const swayoutput& o = layout[at];
        // No mode is given: the size follows from the host's window, which the rule below makes
        // full screen.
        config << "output " << outputname(i) << " position " << o.x << ' ' << o.y << "\n";
        // The host must have this rule before launch(), since for_window acts on windows as they
        // appear. With three outputs, the window of WL-4 goes to the host's first output. The
        // comma after the output's name separates two commands, the move and the full screen.
        host->msg({"for_window", "[title=\"^wlroots - " + outputname(i) + "$\"]", "move", "to", "output",
                   host->outputname(at) + ",", "fullscreen", "enable"});
    }
    launch(config.str(),
           {"WLR_BACKENDS=wayland", "WLR_WL_OUTPUTS=" + std::to_string(layout.size()),
            "WAYLAND_DISPLAY=" + host->socketpath()},
           false, folder);
    // Ready once every output has the size of host's output that its window
    // fills, at its place: a client started before would see another.
    std::string want;
    for (const swayoutput& o : layout)
        want += "\"rect\":{\"x\":" + std::to_string(o.x) + ",\"y\":" + std::to_string(o.y) +
                ",\"width\":" + std::to_string(o.width) + ",\"height\":" + std::to_string(o.height) + "}";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        std::string outputs = msg({"-t", "get_outputs"});
        // The whitespace goes so that the text compares with want, which has none, however swaymsg
        // lays out its JSON.
        outputs.erase(std::remove_if(outputs.begin(), outputs.end(), [](char c) { return std::isspace(c); }),
                      outputs.end());
        bool all = true;
        // Each piece runs from one "rect" to the next and is looked for on its own, so the order
        // of the outputs does not matter. For the last piece find() gives npos; substr then takes
        // the rest, and the loop ends.
        for (std::size_t at = 0; all && at < want.size(); at = want.find("\"rect\"", at + 1))
            all = outputs.find(want.substr(at, want.find("\"rect\"", at + 1) - at)) != std::string::npos;
        if (all)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the nested sway's outputs never filled their windows; see its log");
        std::this_thread::sleep_for(20ms);
    }
}

void sway::launch(const std::string& lines, const std::vector<std::string>& environment, bool xwayland,
                  const std::string& folder)
{
    const bool root = ::geteuid() == 0;
    // Sway will run as nobody and has to create its sockets here. Mode 0700 keeps the runtime
    // folder to its owner.
    if (root && (::chown(home.path().c_str(), nobody, nobody) != 0 || ::chmod(home.path().c_str(), 0700) != 0))
        throw std::runtime_error("cannot give " + home.path() + " to nobody");
    const std::string logs = folder.empty() ? home.path() : folder;

    // Once it has started, sway runs the config's exec commands with the
    // names of its sockets in their environment. Its Xwayland lets in only
    // the user it runs as, unless told otherwise.
    const std::string ready = home / "ready";
    // The names are written to another file and then renamed, so once "ready" exists it holds all
    // three lines. Their order is the one in which they are read back below.
    std::ofstream(home / "ready.sh") << (root && xwayland ? "xhost +si:localuser:root > /dev/null\n" : "")
                                     << "printf '%s\\n' \"$WAYLAND_DISPLAY\" \"$SWAYSOCK\" \"$DISPLAY\" > " << ready
                                     << ".new && mv " << ready << ".new " << ready << "\n";
    std::ofstream(home / "config") << lines << "xwayland " << (xwayland ? "enable" : "disable") << "\n"
                                   << "default_border none\n"
                                   << "exec sh " << home / "ready.sh" << "\n";
    // Root created both files, and under a strict umask nobody could not read them.
    if (root)
        for (const char* name : {"config", "ready.sh"})
            if (::chown((home / name).c_str(), nobody, nobody) != 0)
                throw std::runtime_error("cannot give " + home / name + " to nobody");

    std::vector<std::string> argv{"sway", "--config", home / "config"};
    // Put in front, so that setpriv changes the user and then becomes sway. Changing the user
    // would clear a parent-death signal; "keep" retains it.
    if (root)
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig",
                                   "keep", "--"});
    // The bare names at the end unset those variables, so that sway does not take the caller's
    // desktop for its own.
    std::vector<std::string> env{"HOME=" + home.path(),       "XDG_RUNTIME_DIR=" + home.path(),
                                 "XDG_CONFIG_HOME=" + home.path(), "WLR_RENDERER=pixman",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY",
                                 "DISPLAY",                   "SWAYSOCK",
                                 "I3SOCK"};
    // Added last: a nested compositor's WAYLAND_DISPLAY has to override the bare name above that
    // unsets it.
    env.insert(env.end(), environment.begin(), environment.end());
    server = child(spawn{argv, env, "", -1, "", logs + "/sway.log"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::access(ready.c_str(), F_OK) != 0) {
        // A sway that exits early is reported at once instead of after the full 20 s.
        if (!server.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("sway did not start; see " + logs + "/sway.log");
        std::this_thread::sleep_for(5ms);
    }
    std::istringstream names(slurp(ready));
    std::getline(names, socket);
    std::getline(names, ipc);
    std::getline(names, x);
    // Only the two sockets are required; x stays empty without xwayland.
    if (socket.empty() || ipc.empty())
        throw std::runtime_error("sway started without its sockets; see " + logs + "/sway.log");
}

std::vector<std::string> sway::env() const
{
    // The socket by its path, for a client whose XDG_RUNTIME_DIR is
    // another's, such as a sound server's.
    return {"XDG_RUNTIME_DIR=" + home.path(), "WAYLAND_DISPLAY=" + socketpath(), "SWAYSOCK=" + ipc,
            x.empty() ? std::string("DISPLAY") : "DISPLAY=" + x};
}

child sway::start(spawn how) const
{
    std::vector<std::string> environment = env();
    // The client's own variables come after those of env(), so that they can override them.
    environment.insert(environment.end(), how.env.begin(), how.env.end());
    how.env = environment;
    return child(how);
}

std::string sway::run(const std::vector<std::string>& argv, const char* what) const
{
    child c = start(spawn{argv, {}, "", -1, "|", ""});
    const auto status = c.wait(30s);
    // A program still running after 30 s has no exit status, which differs from exited(0) too, so
    // a timeout throws like a failure.
    if (status != exitstatus::exited(0))
        throw std::runtime_error(std::string("sway: ") + what + " failed");
    return c.output();
}

std::string sway::msg(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, "swaymsg");
}

void sway::type(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"wtype", "-s", "400"};
    argv.insert(argv.end(), args.begin(), args.end());
    run(argv, "wtype");
}

std::string sway::screenshot(const std::string& output) const
{
    return run({"grim", "-t", "ppm", "-o", output, "-"}, "grim");
}

void sway::kill()
{
    server.signal(SIGKILL);
    // Waits for the process to be gone, so that a caller does not go on while its sockets still
    // answer.
    server.wait(5s);
}

bool sway::unplugs() const
{
    if (host)
        return true;
    // "human_readable": "1.10", ...
    const std::string version = msg({"-t", "get_version"});
    // The 4 covers the two quotes, the colon and the space around the name. atoi stops at the
    // comma after the number, and an absent field counts as 0.
    const auto number = [&](const std::string& name) {
        const std::size_t at = version.find("\"" + name + "\": ");
        return at == std::string::npos ? 0 : std::atoi(version.c_str() + at + name.size() + 4);
    };
    // Compared as numbers, part by part: 1.10 passes and 1.7 does not, though as text "1.7" would
    // sort after "1.10".
    return number("major") > 1 || (number("major") == 1 && number("minor") >= 10);
}

void sway::unplug(std::size_t index) const
{
    if (host)
        host->msg({"[title=\"^wlroots - " + outputname(index) + "$\"]", "kill"});
    else
        msg({"output", outputname(index), "unplug"});
}

std::vector<std::pair<std::string, std::string>> sway::windows(const std::string& prefix) const
{
    // An output's name comes before the windows on it.
    const std::string tree = msg({"-t", "get_tree"});
    const std::string key = "\"name\": \"";
    std::vector<std::pair<std::string, std::string>> found;
    std::string output;
    for (std::size_t at = tree.find(key); at != std::string::npos; at = tree.find(key, at)) {
        at += key.size();
        std::string name;
        // A backslash is dropped and the character after it taken as it is, so an escaped quote
        // does not end the title. The loop leaves at on the closing quote, from where the next
        // search starts.
        for (; at < tree.size() && tree[at] != '"'; ++at)
            name += tree[at] == '\\' && at + 1 < tree.size() ? tree[++at] : tree[at];
        // Tested before the window prefix, so a name that begins like an output's sets the current
        // output and is not listed as a window.
        if (name.rfind(outputprefix, 0) == 0)
            output = name;
        else if (name.rfind(prefix, 0) == 0)
            found.push_back({output, name});
    }
    return found;
}

}  // namespace support
