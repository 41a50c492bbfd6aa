// Scan planning: a fresh walk compared with the stored photos of a folder source decides what
// is ingested, moved, retired, refreshed or left alone, without opening any photo file. A scan
// builds one `KnownIndex` for all its steps; the overloads over a plain list build their own.
#pragma once

#include "core/source_scan/known_index.hpp"
#include "core/source_scan/trash_info.hpp"
#include "core/source_scan/walk.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace source_scan {

/// A file to ingest under `lr_id`; `birth_ns` is stored with `ino` (none: cleared);
/// `mount_top` is where the file's file system begins ("": not told, the stored one stays).
struct IngestItem {
    std::string lr_id;
    std::string path;
    std::string rel_dir;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::int64_t> birth_ns;
    std::string mount_top;
};

/// A stored photo whose file now lies at `path` (`mount_top` as in `IngestItem`).
struct MoveItem {
    std::string lr_id;
    std::string path;
    std::string rel_dir;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::int64_t> birth_ns;
    std::string mount_top;
};

/// The identity of a stored photo found in place under another number, birth time or top
/// folder of its file system, or first seen with them (`mount_top` "": the stored one stays).
struct IdentityBackfill {
    std::string lr_id;
    std::uint64_t ino = 0;
    std::optional<std::int64_t> birth_ns;
    std::string mount_top;
    bool operator==(const IdentityBackfill&) const = default;
};

/// A stored photo to read again (its file or a companion changed).
struct RefreshItem {
    std::string lr_id;
    std::string path;
    std::string rel_dir;
    std::string sidecar_sig;
    std::string dop_sig;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    bool content_changed = false;
    bool dop_changed = false;
    std::optional<std::int64_t> birth_ns;
};

struct ScanPlan {
    std::vector<IngestItem> ingest;
    std::vector<MoveItem> moves;
    /// A full rescan's ingests that took over a stored photo found under another path: its row
    /// takes the new place as a move's does, though no move is counted.
    std::vector<MoveItem> renamed;
    /// Photos an earlier scan retired and kept aside whose file is back (`take_returning`).
    std::vector<MoveItem> restore;
    std::vector<std::string> retire;
    /// Photos not found whose retirement waits for their disk, away (`hold_absent_mount_retires`):
    /// a new file of their bytes may be one of them moved off it.
    std::vector<std::string> held_away;
    /// Photos not found that a scan of chosen folders does not retire, their stored folder not
    /// chosen: a new file of their bytes inside the chosen folders may be one of them moved.
    std::vector<std::string> left_out;
    std::vector<RefreshItem> refresh;
    std::vector<IdentityBackfill> ino_backfill;
    std::uint64_t unchanged = 0;
};

/// Kept RAW path -> the JPEG folded into it.
using PairCompanions = std::map<std::string, ScannedFile>;

/// The walk found no photo although `known` stored photos would be retired.
struct SourceVanished {
    std::uint64_t known = 0;
    bool operator==(const SourceVanished&) const = default;
};
/// `lost` of the `known` stored photos are missing.
struct MassLoss {
    std::uint64_t lost = 0;
    std::uint64_t known = 0;
    bool operator==(const MassLoss&) const = default;
};
/// Why a plan's retirements are not believable.
using ImplausibleRetire = std::variant<SourceVanished, MassLoss>;

/// Gives each scanned file its identity and birth time: those the walk read with the facts,
/// else read now for each file that may be new, moved or changed (every file except those
/// matching a stored photo by path, time and size with a stored identity); gives how many were
/// read now.
std::size_t fill_file_ids(const KnownIndex& known, std::vector<ScannedFile>& files);
std::size_t fill_file_ids(const std::vector<KnownFile>& known, std::vector<ScannedFile>& files);

/// Folds RAW+JPEG shots of one folder and stem into their RAW; the map gives each kept RAW its
/// JPEG. Groups with a stored member only drop their new members.
std::pair<std::vector<ScannedFile>, PairCompanions>
collapse_raw_jpeg_pairs(const KnownIndex& known, std::vector<ScannedFile> files);
std::pair<std::vector<ScannedFile>, PairCompanions>
collapse_raw_jpeg_pairs(const std::vector<KnownFile>& known, std::vector<ScannedFile> files);

/// The plan of an ordinary scan. A file is a stored photo's when its path and content match,
/// or when its identity, size and time match one stored under a path that no longer holds it
/// (a move, also over another photo); a changed file at a stored path is that photo edited
/// unless the photo's own file lies elsewhere.
ScanPlan plan_scan(const KnownIndex& known, const std::vector<ScannedFile>& files);
ScanPlan plan_scan(const std::vector<KnownFile>& known, const std::vector<ScannedFile>& files);

/// The plan of a full rescan: every file ingested, keeping the identifiers of stored photos
/// matched as `plan_scan` matches them.
ScanPlan plan_rescan_full(const KnownIndex& known, const std::vector<ScannedFile>& files);
ScanPlan plan_rescan_full(const std::vector<KnownFile>& known,
                          const std::vector<ScannedFile>& files);

/// Takes back retirements of stored photos at or below an unreadable place; gives how many.
std::size_t hold_unreadable_retires(ScanPlan& plan, const std::vector<KnownFile>& known,
                                    const std::vector<UnreadablePath>& unreadable);

/// Takes back retirements of stored photos whose stored top folder of their file system is not
/// one now (`platform::is_mount_top`: a disk away leaves an empty folder) into `held_away`;
/// gives how many. Run after the plausibility check, which counts them as missing.
std::size_t hold_absent_mount_retires(ScanPlan& plan, const std::vector<KnownFile>& known);

/// How many of the plan's retirements are of photos stored where a walk never looks: at or
/// below a folder it passed over (`passed_over`, as the walk gave them) or below a trash folder
/// inside `root`; or stored at a path in `trashed` (where the files in a trash came from,
/// `trashed_origins`), or below a folder there (a folder trashed whole), while the record's item
/// still holds the photo (`in_trash_now`). Their disk is there: they are no sign of a disk gone.
std::size_t retires_out_of_walk(const ScanPlan& plan, const std::vector<KnownFile>& known,
                                const std::filesystem::path& root,
                                const std::vector<std::string>& passed_over,
                                const TrashItems& trashed = {});

/// The folders (full paths) of the stored photos the plan retires, each once, in stored order.
std::vector<std::string> retiring_folders(const ScanPlan& plan,
                                          const std::vector<KnownFile>& known);

/// Nothing when the plan's retirements are believable, else why not (an unplugged or
/// unreadable disk looks like every photo gone).
std::optional<ImplausibleRetire> implausible_retire(std::uint64_t known_count,
                                                    std::uint64_t held_back,
                                                    std::uint64_t files_on_disk,
                                                    const ScanPlan& plan);

/// The refresh of a stored photo from its scanned file.
RefreshItem refresh_of(const KnownFile& known, const ScannedFile& file, bool content_changed);

/// The ingest of a new file under a new identifier.
IngestItem ingest_of(const ScannedFile& file);

/// `ingest_of`, for a pair's JPEG whose RAW cannot be decoded.
IngestItem companion_ingest(const ScannedFile& file);

/// True when the .dop side needs a new look (pending render, new, changed or removed .dop).
bool dop_changed(const KnownFile& known, const ScannedFile& file);

} // namespace source_scan
