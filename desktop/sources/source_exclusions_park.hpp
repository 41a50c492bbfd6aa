// Excluded sub-folders of folder sources and the photos set aside ("parked") under them: the
// photos' rows and detections move verbatim into `parked_images` / `parked_detections` and
// come back unchanged (same ids, states, session) when their folder is included again.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Photos set aside and brought back by one `reconcile`.
struct Reconciled {
    std::uint64_t parked = 0;
    std::uint64_t restored = 0;
};

/// Lists `rel_dir` (already normalised) as excluded, or no longer; true when the row was
/// inserted or deleted, false when nothing had to change. Fails "insert exclusion: ..." or
/// "delete exclusion: ...". The caller holds the writer.
Result<bool> set_excluded(db::Connection& conn, std::string_view catalog, std::string_view rel_dir,
                          bool excluded);

/// Parks the source's live photos under excluded folders and restores its parked photos that no
/// exclusion covers any more, 500 photos per transaction; journals "analysis_done" for restored
/// photos and writes one scan-log line when anything moved. Fails "parking columns: ...",
/// "park copy: ...", "park remove: ..." or "restore: ..." (runs committed before stay). The
/// caller holds `removal_gate` exclusively and the writer.
Result<Reconciled> reconcile(db::Connection& conn, std::string_view catalog);

/// For each of `dirs` in order, the number of the source's parked photos in it or below it; a
/// failing query counts 0. Never fails.
std::vector<std::pair<std::string, std::uint64_t>>
parked_counts(db::Connection& conn, std::string_view catalog, const std::vector<std::string>& dirs);

/// Deletes the parked detections, parked photos and exclusions of a removed source, stopping at
/// the first failure ("parked_detections: ...", "parked_images: ...", "source_exclusions: ...").
Result<void> forget_source(db::Connection& conn, std::string_view catalog);

/// Deletes the parked photos (and their detections) of a removed session whose source is the
/// session's `catalog` (none when it has none); the others parked with it lose the session id.
Result<void> forget_session(db::Connection& conn, std::int64_t session_id,
                            const std::optional<std::string>& catalog);

} // namespace server
