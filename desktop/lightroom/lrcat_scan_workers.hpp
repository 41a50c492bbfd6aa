// Acquisition of a direct Lightroom catalog scan: which catalog photos are analysed, the
// workers that take their pixels from the preview cache or the master file and hand them to
// frame ingest, and the end of the scan.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/previews.hpp"
#include "desktop/lightroom/known_lrcat_photos.hpp"
#include "desktop/server/server_state.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// "SELECT lr_id, develop_sig, preview_digest FROM images WHERE catalog = ?".
Result<KnownLrcatPhotos> read_known_lrcat_photos(db::Connection& conn, std::string_view catalog);

/// The rows to acquire and the known rows whose metadata only is refreshed.
struct LrcatSelection {
    std::vector<lrcat::LrcatPhoto> acquire;
    std::vector<lrcat::LrcatPhoto> refresh_meta;
};

/// Applies the scan mode ("all", "metadata", "refresh", anything else: default) to the rows.
/// With `skip_rejected` rejected rows are in neither list.
LrcatSelection select_lrcat_rows(const std::vector<lrcat::LrcatPhoto>& rows, std::string_view mode,
                                 const KnownLrcatPhotos& known, const lrcat::PreviewIndex& previews,
                                 bool skip_rejected);
/// The same, moving the rows into the lists (the rows are left moved-from).
LrcatSelection select_lrcat_rows(std::vector<lrcat::LrcatPhoto>&& rows, std::string_view mode,
                                 const KnownLrcatPhotos& known, const lrcat::PreviewIndex& previews,
                                 bool skip_rejected);

/// Shared by the acquisition workers of one scan; filled by the scan before they start.
struct LrcatScanContext {
    ServerState state;
    std::uint64_t generation = 0; ///< the batch's run id; workers stop when it changes
    std::vector<lrcat::LrcatPhoto> selection;
    lrcat::PreviewIndex previews;
    std::unordered_set<std::int64_t> edited;
    std::unordered_map<std::int64_t, std::string> camera_makes;
    std::filesystem::path previews_dir;
    bool skip_small_images = false;
    bool diag_dump = false;
    std::filesystem::path diag_dir;
    std::string catalog;
    std::int64_t session_id = 0;
    std::uint64_t total = 0; ///< photos of the batch, including those not acquired now

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> master_reads{0};
    std::atomic<std::uint64_t> skipped{0};
    /// Photos of the batch processed; the scan seeds it with total minus the selection size.
    std::atomic<std::uint64_t> done{0};
};

/// Test seam: called as one photo's acquisition starts, on the worker's thread.
inline std::function<void(const lrcat::LrcatPhoto&)> lrcat_acquire_photo_for_tests;

/// One acquisition worker's body.
void lrcat_acquire_worker(LrcatScanContext& ctx);

/// Starts the smaller of `scan_workers()` and the selection size as workers (none for an empty
/// selection) and waits for all of them.
void run_lrcat_workers(LrcatScanContext& ctx);

/// End of a scan that reached the analysis: CHECKPOINT, progress record reset, the batch's
/// final status when it is still `generation`'s, and the resume row settled when its key is
/// `resume_key`.
void finish_lrcat_scan(std::uint64_t generation, std::string_view resume_key,
                       const ServerState& state);

} // namespace server
