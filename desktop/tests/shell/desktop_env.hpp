// An environment for the system desktop in tests: a folder of stand-in programs alone on PATH,
// and the display variables set aside (or set to a display the stand-ins pretend to be).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell_tests {

/// Puts `dir` alone on PATH and the display variables aside for the life of the guard; with
/// `display`, DISPLAY names it.
class DesktopEnv {
public:
    explicit DesktopEnv(const std::filesystem::path& dir,
                        std::optional<std::string> display = std::nullopt) {
        for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        ::setenv("PATH", dir.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        if (display) ::setenv("DISPLAY", display->c_str(), 1);
    }
    ~DesktopEnv() {
        for (const char* name : {"PATH", "DISPLAY"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    DesktopEnv(const DesktopEnv&) = delete;
    DesktopEnv& operator=(const DesktopEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace shell_tests
