// A photo a folder scan kept aside, a stored photo of another folder source whose file is gone,
// or one of the source's own whose disk is away, whose file is back: its rows come back under
// its identifier (boxes, species, validations and place with them) in the source the file is in
// now, its thumbnail is made again and the change is journaled so that every reader of the
// journal sees it again.
#pragma once

#include "core/database/pending_thumbnails.hpp"
#include "core/database/retired_photos.hpp"
#include "core/source_scan/plan.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

class ServerState;
struct AcquiredFrame;

/// The stored photos of the other folder sources by file digest, read once for a scan's new
/// files; `now` is the scan's retirement time, at which a photo found gone counts as left.
struct PhotosElsewhere {
    std::unordered_multimap<std::string, database::DigestPhoto> by_digest;
    /// The scanned source's photos whose retirement the scan held back, their disk away, by file
    /// digest: one may have been moved off that disk; they leave at `now`. Lent to no other
    /// source.
    std::unordered_multimap<std::string, database::DigestPhoto> held;
    /// The scanned source's photos not found that a scan of chosen folders does not retire,
    /// their folder not chosen, by file digest: one may have been moved into the chosen folders;
    /// they leave at `now`. Lent to no other source.
    std::unordered_multimap<std::string, database::DigestPhoto> left_out;
    std::int64_t now = 0;
};

/// Reads `PhotosElsewhere` for a scan of `catalog`; empty when the read fails.
PhotosElsewhere photos_elsewhere(const ServerState& state, std::string_view catalog,
                                 std::int64_t now);

/// Reads the photos `held_away` of `catalog` (the scan's `ScanPlan::held_away`) into
/// `out.held`; none when the read fails.
void add_held_photos(const ServerState& state, std::string_view catalog,
                     std::span<const std::string> held_away, PhotosElsewhere& out);

/// Reads the photos `left_out` of `catalog`, whose folder is `root` (the scan's
/// `ScanPlan::left_out`), into `out.left_out`; none when the read fails.
void add_left_out_photos(const ServerState& state, std::string_view catalog, std::string_view root,
                         std::span<const std::string> left_out, PhotosElsewhere& out);

/// How many photos `bring_back_retired` brings back under one writer hold and transaction: as
/// many as the ingest stores in one group, so that an edit waits no longer behind it.
inline constexpr std::size_t kReturningRun = 16;

/// Brings the files' kept-aside photos back into `catalog`, `kReturningRun` at a time, each run
/// under `removal_gate` and the writer in its own transaction, and journals "analysis_done" for
/// each; `progress` is told how many files were handled after each run. Gives the identifiers
/// that came back (those of a failing run are missing; its failure is logged).
std::vector<std::string> bring_back_retired(
    const ServerState& state, std::string_view catalog,
    std::span<const database::ReturnedFile> files,
    const std::function<void(std::size_t handled)>& progress = {});

/// Makes the thumbnails of the photos from their files on up to `workers` threads, then stamps
/// their versions and clears what they are owed, `kReturningRun` at a time; a photo whose file
/// cannot be read or decoded is owed nothing any more either. Gives how many were made.
std::size_t make_owed_thumbnails(const ServerState& state,
                                 std::span<const database::OwedThumbnail> photos,
                                 std::size_t workers);

/// The photo of `elsewhere` that holds `lr_id` and the file digest `digest`, when its file is
/// gone: a file found under that identifier may be that photo moved back. Nothing otherwise.
std::optional<database::DigestPhoto> gone_holder(const PhotosElsewhere* elsewhere,
                                                 std::string_view lr_id, std::string_view digest);

/// Moves `photo`, a stored photo of another folder source whose file is gone, to `catalog` at
/// the item's file (of digest `digest`) with its work; false when it was not moved.
bool ingest_gone_photo(const ServerState& state, std::string_view catalog,
                       const source_scan::IngestItem& item, const database::DigestPhoto& photo,
                       const std::string& digest);

/// The ingest's look-up by content: when `digest` is the one of a photo kept aside by any folder
/// source, of a photo in `elsewhere` whose file is gone (its source's folder readable, the file
/// not found: another source's, or one `catalog`'s scan left out), or of one `elsewhere` holds
/// for `catalog`, its disk away, that photo joins `catalog` at the item's file (the one of the
/// same file name, then the one that left last; none on a tie), its thumbnail made from `frame`
/// when it was kept aside, and true is given; nothing is written otherwise. A held photo whose
/// disk is back with its file at its stored path, a left-out one whose file is back, or one
/// that another file took first, is not that file.
bool ingest_returning_by_digest(const ServerState& state, std::string_view catalog,
                                const source_scan::IngestItem& item, const std::string& digest,
                                const AcquiredFrame& frame, const PhotosElsewhere* elsewhere);

} // namespace server
