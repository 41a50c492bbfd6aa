// Scan worker count.
#include "desktop/batch/scan_workers.hpp"

#include "core/platform/processors.hpp"
#include "desktop/server/server_settings.hpp"

#include <algorithm>
#include <cstdlib>

namespace server {

// Picks the worker count from the first source that gives one: the environment, the setting, then
// the processors. An override that does not parse counts as absent, so the next source is asked.
std::optional<std::uint32_t> scan_workers_override(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
    }
    if (value < 1 || value > 32) return std::nullopt;
    return value;
}

std::uint32_t scan_workers_auto(unsigned hardware_threads) {
    // An unknown count arrives as 0 and also gets 3.
    if (hardware_threads < 8) return 3;
    // 8 threads give 4 workers, 12 give 6, and 16 or more give 8.
    return std::min<std::uint32_t>(hardware_threads / 2, 8);
}

std::uint32_t scan_workers() {
    if (const char* env = std::getenv("WRENLO_SCAN_WORKERS"))
        if (auto value = scan_workers_override(env)) return *value;
    if (const std::uint32_t setting = SCAN_WORKERS_SETTING.load(); setting != 0) return setting;
    return scan_workers_auto(platform::usable_processors().value_or(0));
}

} // namespace server
