// The stored capture-date state of photos: snapshots for undo, the summary the date editor
// shows, and writing snapshots back.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace capture_date {

/// Photo ids per statement.
inline constexpr std::size_t chunk_size = 500;

/// One photo's dates, formatted "%Y-%m-%dT%H:%M:%S" (no fraction, no zone).
struct DateSnapshot {
    std::string lr_id;
    std::optional<std::string> captured_at;
    std::optional<std::string> original;
    bool manual = false;
    friend bool operator==(const DateSnapshot&, const DateSnapshot&) = default;
};

/// {"lrId", "capturedAt", "original", "manual"} in that order.
nlohmann::ordered_json to_json(const DateSnapshot& snapshot);
/// Reads the same keys; "lrId" and "manual" are required, a missing date reads as null. The
/// error names the first missing or mistyped key.
Result<DateSnapshot> snapshot_from_json(const nlohmann::json& json);

/// The summary of a set of photos for the date editor.
struct DateFacts {
    std::int64_t count = 0;  ///< requested photos that exist
    std::int64_t dated = 0;  ///< of them with a date
    std::int64_t manual = 0; ///< of them corrected by hand
    std::optional<std::string> first, last;
    /// For exactly one photo: its kept source date when corrected, else its date.
    std::optional<std::string> original;
};

/// {"count", "dated", "manual", "first", "last", "original"} in that order.
nlohmann::ordered_json to_json(const DateFacts& facts);

/// The snapshots of the photos among `lr_ids` that exist, chunk after chunk, each chunk in row
/// order; fails with the database error of the first failing chunk.
Result<std::vector<DateSnapshot>> snapshots(db::Connection& conn,
                                            std::span<const std::string> lr_ids);

/// The facts of `lr_ids`; fails with the database error of the snapshots.
Result<DateFacts> facts(db::Connection& conn, std::span<const std::string> lr_ids);

/// Writes each snapshot back exactly (unreadable dates become NULL); the ids of the photos that
/// had a row. Fails at the first database error (the caller decides about a transaction).
Result<std::vector<std::string>> restore(db::Connection& conn,
                                         std::span<const DateSnapshot> snaps);

} // namespace capture_date
