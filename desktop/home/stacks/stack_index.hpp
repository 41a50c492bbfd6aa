// The burst stacks of the whole library at one gap, with the look-ups the grids, the stack
// routes and batch work need; built by `compute` from the store and the Lightroom catalogs.
#pragma once

#include "core/bursts/bursts.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server::stacks {

using Stack = bursts::Stack;

/// The stacks of the whole library at one gap; read-only once built.
struct StackIndex {
    std::vector<Stack> stacks;
    /// Position in `stacks` of every member of every stack.
    std::unordered_map<std::string, std::size_t> by_lr_id;
    /// Catalog name of every photo that entered grouping.
    std::unordered_map<std::string, std::string> catalog_of;
    /// Counted detections of every photo that entered grouping.
    std::unordered_map<std::string, std::uint32_t> det_counts;

    /// The stack holding the photo; null when it is in none.
    const Stack* stack_of(std::string_view lr_id) const;
    /// The photo's counted detections; nothing for a photo outside the index.
    std::optional<std::uint32_t> det_count(std::string_view lr_id) const;
};

/// The Lightroom catalogs of the store and the text that changes when one of their files (or
/// its write-ahead log) is modified.
struct LrcatFingerprint {
    /// (name, path) in query order.
    std::vector<std::pair<std::string, std::string>> catalogs;
    /// "<path>:<mtime ms>:<wal mtime ms>;" per catalog; empty without Lightroom catalogs.
    std::string text;
};

/// Never fails: an unreadable catalog list gives no catalogs; a missing file reads time 0.
LrcatFingerprint lrcat_fingerprint(db::Connection& conn);

/// The grouped photo query of `compute` (two binds: the detector floor, twice).
std::string stack_photo_query();

/// The index of every photo with an `lr_id` at `gap_ms` (clamped by grouping), counting the
/// detections not rejected whose confidence is NULL or at least `min_conf`; Lightroom photos
/// take capture time, model, serial, file name and folder stack from their catalog file when
/// it opens. Fails with the database's message when the photo query fails.
Result<StackIndex> compute(db::Connection& conn, std::int64_t gap_ms, float min_conf);

} // namespace server::stacks
