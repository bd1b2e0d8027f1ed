// Where a program under test finds its sound: never on a sound server of the
// user's, and by default on ALSA's null device, which plays nothing and
// says nothing.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

using variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

// No sound server, and ALSA as the configuration at alsaconfig has it (a
// file that does not exist: no ALSA device either).
inline variables nosoundserver(const std::string& alsaconfig = FLARIX_ALSA_NULL)
{
    return {{"PIPEWIRE_REMOTE", "flarix-none"},
            {"PULSE_SERVER", "unix:/nonexistent/flarix"},
            {"ALSA_CONFIG_PATH", alsaconfig}};
}

// The same as NAME=VALUE.
inline std::vector<std::string> nosoundserverenv(const std::string& alsaconfig = FLARIX_ALSA_NULL)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : nosoundserver(alsaconfig))
        out.push_back(name + "=" + *value);
    return out;
}

// Writes an ALSA configuration at config whose default device writes what
// it is given to raw, as 16-bit samples, as fast as it is given; returns
// config. The file is made when the device is opened.
inline std::string alsafile(const std::string& config, const std::string& raw)
{
    std::ofstream(config) << "pcm.!default { type file slave.pcm { type null } file \"" << raw
                          << "\" format \"raw\" }\n";
    return config;
}

}  // namespace support
