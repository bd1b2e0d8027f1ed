#include "xserver.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace support {

xserver::xserver(const std::string& screen, bool managed, const std::string& folder)
{
    if (folder.empty())
        own.emplace("flarix-x");
    const std::string logs = own ? own->path() : folder;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    // -displayfd: the server picks a free display and writes its number.
    server = child(spawn{{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                          "-br", "-noreset"},
                         {},
                         "",
                         fds[1],
                         "",
                         logs + "/xvfb.log"});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start; see " + logs + "/xvfb.log");
    name = ":" + number;
    if (!managed)
        return;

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

void xserver::kill()
{
    server.signal(SIGKILL);
    server.wait(5s);
}

}  // namespace support
