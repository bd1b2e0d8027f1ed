#include "xserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace support {

namespace {

// Called directly, not through the wrapper that only lets the console's
// user start it; a server that is not set-user-ID reads its configuration
// from anywhere.
constexpr const char* xorg = "/usr/lib/xorg/Xorg";
constexpr const char* dummydriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Room for the monitors side by side, at 32 bits a pixel. No input devices
// of the machine's own are taken: keys come through XTEST.
constexpr const char* dummyconfig = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-1000.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 8192 4096
    EndSubSection
EndSection
)";

std::string modename(const monitor& m)
{
    return std::to_string(m.width) + "x" + std::to_string(m.height) + "_" + std::to_string(m.hz);
}

// A mode line of m's size and refresh, with short blanking.
std::vector<std::string> modeline(const monitor& m)
{
    const int htotal = m.width + 160;
    const int vtotal = m.height + 30;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%.3f", double(htotal) * vtotal * m.hz / 1e6);
    return {modename(m), clock,
            std::to_string(m.width), std::to_string(m.width + 48), std::to_string(m.width + 80), std::to_string(htotal),
            std::to_string(m.height), std::to_string(m.height + 3), std::to_string(m.height + 8), std::to_string(vtotal),
            "+hsync", "-vsync"};
}

std::vector<std::string> place(std::size_t i, const monitor& m)
{
    return {"--output", "DUMMY" + std::to_string(i), "--mode", modename(m),
            "--pos", std::to_string(m.x) + "x" + std::to_string(m.y)};
}

}  // namespace

xserver::xserver(const std::string& screen, bool managed, const std::string& folder)
{
    if (folder.empty())
        own.emplace("flarix-x");
    logs = own ? own->path() : folder;
    start({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-br", "-noreset"}, "xvfb.log");
    if (managed)
        startmanager();
}

xserver::xserver(const std::vector<monitor>& monitors, bool managed, const std::string& folder) : screens(monitors)
{
    if (folder.empty())
        own.emplace("flarix-x");
    logs = own ? own->path() : folder;
    const std::string conf = logs + "/xorg.conf";
    const std::string confdir = logs + "/xorg.conf.d";
    std::ofstream(conf) << dummyconfig;
    ::mkdir(confdir.c_str(), 0755);
    // Sharing the VT it was started on, it never switches the console.
    start({xorg, "-config", conf, "-configdir", confdir, "-logfile", logs + "/xorg.log", "-nolisten", "tcp",
           "-noreset", "-sharevts", "-novtswitch", "-keeptty"},
          "xorg.stderr");
    std::vector<std::string> modes;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const std::string mode = modename(monitors[i]);
        std::vector<std::string> add = {"--newmode"};
        for (const std::string& a : modeline(monitors[i]))
            add.push_back(a);
        if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
            xrandr(add);
            modes.push_back(mode);
        }
        xrandr({"--addmode", "DUMMY" + std::to_string(i), mode});
    }
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < 16; ++i) {
        std::vector<std::string> o = {"--output", "DUMMY" + std::to_string(i), "--off"};
        if (i < monitors.size())
            o = place(i, monitors[i]);
        outputs.insert(outputs.end(), o.begin(), o.end());
    }
    xrandr(outputs);
    // The outputs' new state reaches clients listening for it (SDL's list of
    // displays) only once some client has the server probe them.
    xrandr({});
    if (managed)
        startmanager();
}

bool xserver::hasdummy()
{
    return ::access(xorg, X_OK) == 0 && ::access(dummydriver, R_OK) == 0 && std::system("command -v xrandr >/dev/null") == 0;
}

void xserver::start(std::vector<std::string> argv, const std::string& log)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    // -displayfd: the server picks a free display and writes its number.
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    server = child(spawn{argv, {}, "", fds[1], "", logs + "/" + log});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        throw std::runtime_error(argv[0] + " did not start; see " + logs + "/" + log);
    name = ":" + number;
}

void xserver::startmanager()
{
    // Ready once it runs its start-up command, when it has taken the display.
    const std::string ready = logs + "/wm-ready";
    ::unlink(ready.c_str());
    manager = child(spawn{{"openbox", "--sm-disable", "--startup", "touch " + ready},
                          {"DISPLAY=" + name, "XDG_CONFIG_HOME=" + logs},
                          "",
                          -1,
                          "",
                          logs + "/openbox.log"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::access(ready.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("openbox did not start; see " + logs + "/openbox.log");
        std::this_thread::sleep_for(10ms);
    }
}

void xserver::xrandr(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    child run(spawn{argv, {"DISPLAY=" + name}, "", -1, "", logs + "/xrandr.log"});
    if (run.wait(20s) != exitstatus::exited(0))
        throw std::runtime_error("xrandr failed on " + name + "; see " + logs + "/xrandr.log");
}

void xserver::switchmonitor(std::size_t i, bool on)
{
    off.resize(screens.size());
    off.at(i) = !on;
    // Every output named where the layout has it: while the first is off,
    // xrandr has the others moved to the screen's edge.
    std::vector<std::string> outputs;
    for (std::size_t j = 0; j < screens.size(); ++j) {
        std::vector<std::string> o = {"--output", "DUMMY" + std::to_string(j), "--off"};
        if (!off[j])
            o = place(j, screens[j]);
        outputs.insert(outputs.end(), o.begin(), o.end());
    }
    xrandr(outputs);
}

std::vector<monitor> xserver::monitors()
{
    child run(spawn{{"xrandr", "--listactivemonitors"}, {"DISPLAY=" + name}, "", -1, "|", logs + "/xrandr.log"});
    if (run.wait(20s) != exitstatus::exited(0))
        throw std::runtime_error("xrandr failed on " + name + "; see " + logs + "/xrandr.log");
    const std::string listed = run.output();
    // " 0: +*DUMMY0 1024/271x768/203+0+0  DUMMY0"
    std::vector<monitor> now(screens.size());
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
        int w, h, x, y;
        char output[32];
        std::size_t i;
        if (std::sscanf(line.c_str(), " %*d: %*[+*]DUMMY%zu %d/%*dx%d/%*d+%d+%d %31s", &i, &w, &h, &x, &y, output) == 6 &&
            i < now.size())
            now[i] = {w, h, screens[i].hz, x, y};
    }
    return now;
}

void xserver::kill()
{
    server.signal(SIGKILL);
    server.wait(5s);
}

}  // namespace support
