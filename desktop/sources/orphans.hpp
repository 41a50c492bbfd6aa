// Orphans: stored photos of a Lightroom catalog whose identifier is gone from the catalog file
// on disk, found by reading the file as an immutable snapshot and removed with their rows.
#pragma once

#include "core/common/result.hpp"
#include "desktop/sources/photo_removal.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

struct Orphan {
    std::string lr_id;
    std::optional<std::string> lr_path;
    /// The last component of `lr_path`; absent without a path or a last component.
    std::optional<std::string> filename;
    std::int64_t detections = 0;
};

/// {"lrId", "lrPath", "filename", "detections"}.
nlohmann::ordered_json orphan_json(const Orphan& orphan);

struct OrphanScan {
    /// The catalog file opened and yielded at least one photo identifier.
    bool readable = false;
    std::vector<Orphan> orphans;
    /// The library's text when the stored photos could not be read: no orphan is then known,
    /// which is not the same as none.
    std::optional<std::string> store_error;
};

/// The stored photos of `catalog` whose `lr_id` (compared exactly) is not an `id_global` of the
/// catalog file its `catalogs` row names, in the order the rows are read. Not readable (and no
/// orphan) without a row or path, when the file does not open or yields no identifier: an
/// unreadable file never turns every photo into an orphan. Never fails: a failed read of the
/// stored photos is `store_error`.
OrphanScan compute_orphans(db::Connection& conn, std::string_view catalog);

/// Deletes the photos `lr_ids` with their detections, journals one "photo_removed" each,
/// sweeps detections left without a photo and checkpoints. The caller holds `removal_gate`
/// exclusively and the writer. A failure removes nothing ("delete orphan images: ..." for the
/// photo delete).
Result<Removed> remove_orphan_rows(db::Connection& conn, std::span<const std::string> lr_ids,
                                   const std::filesystem::path& data_dir);

} // namespace server
