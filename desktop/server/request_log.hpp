// The request log layer: a line before and after each request on standard error, a flag for
// slow or fat answers, and the request journal.
#pragma once

#include "desktop/server/router.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

/// Whether an answer is slow (threshold + 500 ms; the threshold is 1 s, or wait + 1 s for the
/// long poll of "/pending-actions") or fat (at least 4 MiB). Pure; never fails.
bool response_worth_flagging(std::string_view path, std::optional<std::string_view> query,
                             std::chrono::nanoseconds elapsed, std::optional<std::uint64_t> size);

/// The request log layer.
Layer log_requests();

} // namespace server
