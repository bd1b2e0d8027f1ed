#include "windowtone.h"

#include "support/presented.h"
#include "support/sway.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace support {

windowtone recordwindowtone(const std::string& program, bool xwayland, double seconds, const std::string& folder,
                            const std::vector<std::string>& more)
{
    soundserver server(soundkind::pipewire);
    const sway compositor({{640, 480, 60, 0, 0}}, xwayland, folder);
    // No ALSA device beside the server, as on a desktop whose server holds
    // the sound card.
    std::vector<std::string> env{xwayland ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=wayland",
                                 "ALSA_CONFIG_PATH=" + folder + "/no-alsa.conf"};
    for (const std::string& v : server.clientenvironment())
        env.push_back(v);
    env.insert(env.end(), more.begin(), more.end());
    child app = compositor.start(
        {{program}, env, std::filesystem::path(program).parent_path().string(), -1, "", folder + "/stderr.txt"});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (compositor.windows().empty()) {
        if (!app.running() || std::chrono::steady_clock::now() > until)
            throw std::runtime_error("the window did not show within 10 s; see " + folder);
        std::this_thread::sleep_for(50ms);
    }
    soundrecorder heard(server);
    compositor.type({"x"});
    // One key a cycle: the last well within the time given.
    compositor.type({"s" + std::string(10, 'm')});
    std::this_thread::sleep_for(1500ms);

    recorder presented(compositor.socketpath());
    std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
    const std::vector<presentedoutput> outputs = presented.stop();
    // The last burst has left the sink.
    std::this_thread::sleep_for(100ms);
    windowtone out;
    out.bursts = heard.bursts();
    compositor.type({"q"});
    out.quit = app.wait(10s);
    if (outputs.size() != 1 || outputs[0].every.empty())
        throw std::runtime_error("the output's frames were not recorded");
    // From the first phase seen from its start.
    const auto& every = outputs[0].every;
    out.lit = litphases(phasesof(outputs[0], every.front().when + std::chrono::nanoseconds(1), every.back().when));
    return out;
}

}  // namespace support
