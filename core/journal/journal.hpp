// The change journal: the ordered list of data changes that sync feeds read from a cursor,
// with the photos' revision counters and a process-wide wake-up for long-polling readers.
// Writers call it on the writer connection after their change committed, within the same
// writer hold; a journal failure never makes the data change fail.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/writer_db.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

/// The kinds of change, as stored in `changes.kind`.
inline constexpr std::string_view analysis_done = "analysis_done";
inline constexpr std::string_view detections_changed = "detections_changed";
inline constexpr std::string_view location_changed = "location_changed";
inline constexpr std::string_view capture_date_changed = "capture_date_changed";
inline constexpr std::string_view photo_removed = "photo_removed";
inline constexpr std::string_view catalog_removed = "catalog_removed";
inline constexpr std::string_view catalog_linked = "catalog_linked";
inline constexpr std::string_view metadata_written = "metadata_written";
inline constexpr std::string_view reset = "reset";

/// Adds one row and wakes the readers; returns its seq, or nothing after writing the failure to
/// stderr. `payload` (may be null) is stored as JSON text.
std::optional<std::int64_t> insert(db::Connection& conn, std::optional<std::string_view> lr_id,
                                   std::optional<std::string_view> catalog, std::string_view kind,
                                   std::optional<std::int64_t> rev, const nlohmann::json* payload);

/// Advances the photo's revision and records the change; nothing when the photo has no row or a
/// statement fails (a revision already advanced stays advanced).
std::optional<std::int64_t> record_change(db::Connection& conn, std::string_view lr_id,
                                          std::string_view kind,
                                          const nlohmann::json* payload = nullptr);
/// `record_change` for the photo with this image id; nothing without such a photo.
std::optional<std::int64_t> record_change_for_image(db::Connection& conn, std::int64_t image_id,
                                                    std::string_view kind,
                                                    const nlohmann::json* payload = nullptr);
/// `record_change` for the photo of this detection; nothing without such a photo.
std::optional<std::int64_t> record_change_for_detection(db::Connection& conn,
                                                        std::int64_t detection_id,
                                                        std::string_view kind,
                                                        const nlohmann::json* payload = nullptr);
/// Records a change for many photos, 500 per statement pair, and wakes the readers once.
/// Returns the number of rows written; failing chunks are reported on stderr and skipped.
std::size_t record_changes_for_images(db::Connection& conn, std::span<const std::int64_t> image_ids,
                                      std::string_view kind);

/// Records a change for many photos named by `lr_id`, each with the payload `payload_of`
/// gives it, 500 per statement pair; photos without a row are skipped. Wakes the readers once;
/// returns the number of rows written; failing chunks are reported on stderr and skipped.
std::size_t record_changes_for_lr_ids(
    db::Connection& conn, std::span<const std::string> lr_ids, std::string_view kind,
    const std::function<nlohmann::json(const std::string& lr_id)>& payload_of);
/// The statements of `record_changes_for_lr_ids` for a caller's transaction (a grouped write):
/// they stop at the first failure, which is returned, and wake no reader; the caller sends the
/// wake-up (`notify_written`) once its transaction committed. Returns the rows written.
Result<std::size_t> write_changes_for_lr_ids(
    db::Connection& conn, std::span<const std::string> lr_ids, std::string_view kind,
    const std::function<nlohmann::json(const std::string& lr_id)>& payload_of);

/// Leaves a `record_change` of the photo `lr_id` to `write`'s group: once the group committed
/// (and ran its `after_commit`s), its notes are journalled together by `record_noted_changes`.
void note_change(db::GroupedWrite& write, std::string_view lr_id, std::string_view kind,
                 const nlohmann::json* payload = nullptr);
/// Journals the notes in their order in one transaction: the revisions and rows are those of
/// `record_change` called for each note in turn (a photo noted twice is raised twice); photos
/// without a row are skipped. Wakes the readers once. When a statement fails, nothing of the
/// transaction stays and the notes are recorded one by one.
void record_noted_changes(db::Connection& conn, std::span<const db::ChangeNote> notes);
/// The statements of `record_noted_changes` for the group's own transaction (set it as
/// `GroupedWrite::changes_in_transaction` of a noted write): the same revisions and rows, in
/// the same commit as the write; readers are woken once it is committed.
extern const db::ChangeStatements noted_changes_in_transaction;

/// A photo about to be removed: its key, catalog and the revision its removal will carry.
struct RemovedPhoto {
    std::string lr_id;
    std::optional<std::string> catalog;
    std::int64_t rev = 0;
};

/// Before a deletion: the photos among `lr_ids` that exist, with their next revision. Chunks
/// whose query fails contribute nothing.
std::vector<RemovedPhoto> prepare_removed(db::Connection& conn,
                                          std::span<const std::string> lr_ids);
/// After the deletion: one "photo_removed" row per photo. Returns the rows written.
std::size_t record_removed(db::Connection& conn, std::span<const RemovedPhoto> removed);
/// A catalog-level row ("catalog_removed", "catalog_linked"); nothing on failure.
std::optional<std::int64_t> record_catalog_change(db::Connection& conn, std::string_view catalog,
                                                  std::string_view kind,
                                                  const nlohmann::json* payload = nullptr);
/// A "reset" row; nothing on failure.
std::optional<std::int64_t> record_reset(db::Connection& conn);

/// Journals "detections_changed" {"reason": "threshold"} for every photo with a detection whose
/// detector confidence lies in [min, max) of the two thresholds and that the change can show
/// or hide. Returns the number of photos (0 when the query fails).
std::size_t journal_threshold_change(db::Connection& conn, double old_threshold,
                                     double new_threshold);

/// One journal row as the feeds serve it.
struct Change {
    std::int64_t seq = 0;
    std::string at;
    std::optional<std::string> photo_id;
    std::optional<std::string> catalog;
    std::string kind;
    std::optional<std::int64_t> rev;
    std::optional<std::string> payload; ///< the stored JSON text; none when it does not parse
};

/// {"at","catalog","kind","payload","photoId","rev","seq"} in that order; a payload that is not
/// valid JSON is null.
nlohmann::json to_json(const Change& change);

/// Rows with seq > since, in order, at most `limit`; empty when the query fails. A row with a
/// NULL seq, time or kind, or a column not of its type, is left out.
std::vector<Change> read_since(db::Connection& conn, std::int64_t since, std::int64_t limit);
/// The largest seq (0 for an empty journal), but never below `purged_upto`; a failing query is
/// an `Errc::database` error, never 0 (a reader would take it for an empty journal and reset).
Result<std::int64_t> head(db::Connection& conn);
/// The purge mark, setting "changes_purged_upto" as a signed decimal; 0 when not an integer.
std::int64_t purged_upto(db::Connection& conn);

/// Wakes the waiting readers, unless a coalescing scope on this thread holds it back.
void notify_written();
/// Runs `work` with this thread's wake-ups held to at most one per 250 ms; a wake-up held back
/// is sent when the scope ends.
void coalesce_wakeups(const std::function<void()>& work);

/// A reader of the wake-up channel; counts only wake-ups after its creation.
class Subscription {
public:
    /// Waits until a wake-up newer than the last one seen arrives, or the time runs out; returns
    /// whether one arrived (and counts it as seen).
    bool wait_for(std::chrono::milliseconds timeout);
    /// Whether a wake-up newer than the last one seen arrived (without waiting or consuming).
    bool pending() const;

private:
    friend Subscription subscribe();
    std::uint64_t seen_ = 0;
};

/// A new reader of the wake-up channel.
Subscription subscribe();

/// Total wake-ups sent in this process.
std::uint64_t wake_count();

/// Replaces the clock of the coalescing rule (milliseconds, monotonic); an empty function puts
/// the real clock back. For tests.
void set_clock_for_tests(std::function<std::uint64_t()> clock);

} // namespace journal
