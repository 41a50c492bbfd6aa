// The zones of a phone observation as the phone reads them back: per zone, the detection it
// became and what was decided about it, on the phone or on the desktop.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace server {

/// One entry per zone link, in order: {"decidedOn","detectionId","index","species","state"}.
/// A zone without a link, or linked to a detection that is gone, has a NULL state or cannot be
/// read, keeps only its index (and its id): the other members are null. Never fails.
nlohmann::json zone_entries(db::Connection& conn,
                            std::span<const std::optional<std::int64_t>> links);

} // namespace server
