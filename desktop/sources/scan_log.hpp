// Small services of the scans: the scan performance log and the coverage snapshot of a source.
#pragma once

#include "core/applog/scan_log.hpp"

#include <cstdint>
#include <string_view>

namespace server {

class ServerState;

using applog::scan_log;

/// Writes the counts of a source's last scan (replacing every count of an earlier snapshot)
/// with the current time, under the writer. An error is ignored: the previous snapshot stays.
void upsert_source_coverage(const ServerState& state, std::string_view catalog,
                            std::int64_t total, std::int64_t rejected, std::int64_t out_of_scope,
                            std::int64_t parse_failed, std::int64_t not_reached);

} // namespace server
