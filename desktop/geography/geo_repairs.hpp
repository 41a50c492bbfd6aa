// One-time corrections of stored country codes against the country index, remembered by
// marker keys in the settings table, and the start-up sequence that runs them.
#pragma once

#include "core/geo/country_index.hpp"

#include <functional>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Tests only: when set, called inside a country repair's transaction once its photos are
/// updated and before its marker and commit (a test ends the process there). Empty in the
/// application.
inline std::function<void()> geo_repair_before_commit_for_tests;

/// True when the settings table holds exactly "1" under `key`; false when absent, different or
/// unreadable.
bool geo_repair_done(db::Connection& conn, std::string_view key);

/// Once per `key`: gives every photo with a position and a code (not placed by hand) the code
/// and name of `current` where they differ, clearing its city label. With `older`, only photos
/// whose code `older` would have given are touched. The corrections and the marker are written
/// in one transaction; a failure (said on stderr) writes neither, so the repair runs again at the
/// next start. The caller holds the writer.
void repair_geo_countries(db::Connection& conn, const geo::GeoIndex& current, std::string_view key,
                          const geo::GeoIndex* older);

/// The start-up steps: the country backfill, the "geo_repair_nearest_country_v1" repair, then
/// (unless done) "geo_repair_country_10m_v2" against the built-in coarse outlines. Never fails;
/// the caller holds the writer.
void run_geo_startup_repairs(db::Connection& conn, const geo::GeoIndex& current);

} // namespace server
