// How many worker threads a folder scan (and a multi-session model) uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

/// WRENLO_SCAN_WORKERS when it holds a number from 1 to 32, else `SCAN_WORKERS_SETTING` when not
/// 0, else half the hardware threads from 8 threads up (3 below, and when unknown), at most 8.
/// Never fails.
std::uint32_t scan_workers();

/// The override's value: an optional "+" then decimal digits only, from 1 to 32; else nothing.
std::optional<std::uint32_t> scan_workers_override(std::string_view text);

/// The automatic count for `hardware_threads` (0: unknown).
std::uint32_t scan_workers_auto(unsigned hardware_threads);

} // namespace server
