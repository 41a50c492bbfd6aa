// Update checks. Downloading and installing updates is not part of this build: a check says so
// as a failed check instead of claiming the application is up to date.
#include "desktop/shell/updater.hpp"

#include "core/applog/applog.hpp"

#include <fmt/core.h>

#include <cstdio>

namespace updater {

void perform_update_check(shell::Shell&, bool interactive) {
    constexpr std::string_view error = "the updater is not available in this build";
    if (interactive) {
        // No dialog layer for it yet: the user's own check is answered in the log.
        applog::durable(fmt::format("Couldn't check for updates: {}", error));
        return;
    }
    std::fputs(fmt::format("[wrenlo] silent update check failed: {}\n", error).c_str(), stderr);
}

} // namespace updater
