// A folder of its own under the temporary folder, removed with all it holds
// when this goes, unless kept.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace support {

class tempdir {
public:
    explicit tempdir(const std::string& prefix = "flarix")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        folder = pattern;
    }
    ~tempdir()
    {
        std::error_code ignored;
        if (!kept)
            std::filesystem::remove_all(folder, ignored);
    }
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;

    const std::string& path() const { return folder; }
    // A name within it.
    std::string operator/(const std::string& name) const { return folder + "/" + name; }
    // Left in place, to be looked at afterwards.
    void keep() { kept = true; }

private:
    std::string folder;
    bool kept = false;
};

}  // namespace support
