// Location writes: the batch transaction, the edit around it and its timing lines.
#include "desktop/geography/location_write.hpp"

#include "core/applog/applog.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/geography/geo_verdicts_refresh.hpp"
#include "desktop/geography/photo_key_slices.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <thread>

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The batch's photo keys in order (a restore's from its pairs), repeats included.
std::vector<std::string> batch_keys(const LocationBatch& batch) {
    if (const auto* set = std::get_if<LocationSetBatch>(&batch)) return set->lr_ids;
    if (const auto* clear = std::get_if<LocationClearBatch>(&batch)) return clear->lr_ids;
    std::vector<std::string> keys;
    for (const LocationRestore& pair : std::get<LocationRestoreBatch>(batch).pairs)
        keys.push_back(pair.lr_id);
    return keys;
}

// A stored point: 32-bit as the columns hold it.
db::Param point_param(std::optional<double> value) {
    // An absent coordinate becomes a null parameter and so clears the column. The narrowing below
    // turns 0.1 into about 0.10000000149, the value a 32-bit column gives back.
    if (!value) return nullptr;
    return static_cast<double>(static_cast<float>(*value));
}

// Runs the batch's updates inside the caller's open transaction and hands back the first error; it
// neither commits nor rolls back. Set and clear are one statement over `ids`, while a restore
// looks each photo up in `found`. `ids` must not be empty, because `IN ()` does not parse;
// `write_locations` returns before coming here in that case. It is spliced in unbound, which works
// because it holds only integers and commas.
Result<void> apply_batch(db::Transaction& txn, const LocationBatch& batch,
                         const std::map<std::string, std::int64_t, std::less<>>& found,
                         const std::string& ids) {
    if (const auto* set = std::get_if<LocationSetBatch>(&batch)) {
        const ResolvedLocation& l = set->location;
        auto done = txn.execute(
            "UPDATE images SET lat = ?, lon = ?, location = ?, country = ?, country_code = ?, "
            "location_accuracy_m = ?, location_manual = TRUE, geo_city = NULL, trip_id = NULL, "
            "pre_trip_location = NULL, pre_trip_country = NULL, pre_trip_country_code = NULL "
            "WHERE id IN (" +
                ids + ")",
            {point_param(l.lat), point_param(l.lon), l.label, l.country, l.country_code,
             l.accuracy_m});
        if (!done) return std::unexpected(done.error());
        return {};
    }
    // Clearing twice is not the same as clearing once. A photo with trip_id 7 gets location_manual
    // TRUE and loses the trip; a second clear then finds no trip and a TRUE flag, and sets FALSE.
    if (std::holds_alternative<LocationClearBatch>(batch)) {
        // The manual flag is computed from the row as it was: a placed photo stays hand-set
        // (no trip places it again), a hand-set one is freed, a free one becomes hand-set.
        auto done = txn.execute(
            "UPDATE images SET lat = NULL, lon = NULL, location = NULL, country = NULL, "
            "country_code = NULL, location_accuracy_m = NULL, geo_city = NULL, "
            "location_manual = (trip_id IS NOT NULL OR NOT COALESCE(location_manual, FALSE)), "
            "trip_id = NULL, pre_trip_location = NULL, pre_trip_country = NULL, "
            "pre_trip_country_code = NULL WHERE id IN (" +
            ids + ")");
        if (!done) return std::unexpected(done.error());
        return {};
    }
    // Snapshots differ from photo to photo, so each pair has its own statement. They run in batch
    // order, which is what lets the later of two pairs for one photo win.
    for (const LocationRestore& pair : std::get<LocationRestoreBatch>(batch).pairs) {
        auto id = found.find(pair.lr_id);
        if (id == found.end()) continue;
        const LocationSnapshot& s = pair.snapshot;
        // `geo_city` is not part of a snapshot, so a restore empties it rather than bringing the
        // old value back.
        auto done = txn.execute(
            "UPDATE images SET geo_city = NULL, lat = ?, lon = ?, location = ?, country = ?, "
            "country_code = ?, location_accuracy_m = ?, location_manual = ?, trip_id = ?, "
            "pre_trip_location = ?, pre_trip_country = ?, pre_trip_country_code = ? WHERE id = ?",
            {point_param(s.lat), point_param(s.lon), s.location, s.country, s.country_code,
             s.accuracy_m, s.manual, s.trip_id, s.pre_trip[0], s.pre_trip[1], s.pre_trip[2],
             id->second});
        if (!done) return std::unexpected(done.error());
    }
    return {};
}

} // namespace

// Previous states are read before the transaction opens, so the caller must hold the writer across
// the whole call. Otherwise another write could slip in between, and the returned undo state would
// not be what the update replaced.
Result<std::vector<WrittenLocation>> write_locations(db::Connection& conn,
                                                     const LocationBatch& batch) {
    const std::vector<std::vector<std::string>> slices = photo_key_slices(batch_keys(batch));
    // Previous states, photo keys bound.
    std::map<std::string, std::pair<std::int64_t, LocationSnapshot>, std::less<>> previous;
    for (const std::vector<std::string>& keys : slices) {
        std::vector<db::Param> params(keys.begin(), keys.end());
        auto rows =
            conn.execute(std::string("SELECT id, lr_id, ") + kLocationSnapshotColumns +
                             " FROM images WHERE lr_id IN (" + db::placeholders(keys.size()) + ")",
                         params);
        if (!rows) return fail(Errc::database, rows.error().message);
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto id = rows->get_int64(r, 0);
            auto lr_id = rows->get_text(r, 1);
            if (!id || !lr_id) return fail(Errc::database, "unreadable photo row");
            // Columns 0 and 1 are id and lr_id, so the snapshot starts at 2. An unreadable one
            // fails the whole batch, since its photo would be changed with no state to undo to.
            auto snapshot = location_snapshot_from_row(*rows, r, 2);
            if (!snapshot) return fail(Errc::database, snapshot.error().message);
            previous.emplace(std::move(*lr_id), std::make_pair(*id, std::move(*snapshot)));
        }
    }
    std::vector<WrittenLocation> written;
    std::map<std::string, std::int64_t, std::less<>> found;
    std::string ids;
    // `previous` is sorted by key, so the slices are walked again to get the batch's own order.
    // They hold each key once, which keeps repeated keys out of `written` and `ids`.
    for (const std::vector<std::string>& keys : slices)
        for (const std::string& key : keys) {
            auto it = previous.find(key);
            if (it == previous.end()) continue;
            written.push_back(WrittenLocation{key, it->second.first, it->second.second});
            found.emplace(key, it->second.first);
            if (!ids.empty()) ids += ',';
            ids += std::to_string(it->second.first);
        }
    if (written.empty()) return written;

    auto txn = db::Transaction::begin(conn);
    if (!txn) return fail(Errc::database, txn.error().message);
    if (auto applied = apply_batch(*txn, batch, found, ids); !applied)
        return fail(Errc::database, applied.error().message);
    // The reset shares the transaction with the location update, so neither is committed without
    // the other.
    auto reset =
        txn->execute("UPDATE detections SET candidates_geo = NULL WHERE image_id IN (" + ids + ")");
    if (!reset) return fail(Errc::database, reset.error().message);
    if (auto committed = txn->commit(); !committed)
        return fail(Errc::database, committed.error().message);
    return written;
}

Result<std::vector<WrittenLocation>> set_locations(const ServerState& state,
                                                   const LocationBatch& batch) {
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "database unavailable");
    const Clock::time_point start = Clock::now();
    double wait_ms = 0;
    double write_ms = 0;
    double journal_ms = 0;
    std::vector<WrittenLocation> written;
    {
        // The guard lives only to the end of this block, so this call no longer holds the writer
        // when the verdict refresh below starts.
        db::WriterGuard writer = app->db.writer.lock();
        wait_ms = ms_since(start);
        auto done = write_locations(writer.conn(), batch);
        // Counted from the same start as `wait_ms`, so it includes the wait: 30 ms for the writer
        // and 20 ms of writing are logged as reset_wait_ms=30.0 and reset_ms=50.0.
        write_ms = ms_since(start);
        if (!done) return std::unexpected(done.error());
        written = std::move(*done);
        if (written.empty()) return written;
        // The journal row follows the commit in the same hold of the writer.
        const Clock::time_point journal_start = Clock::now();
        std::vector<std::int64_t> image_ids;
        for (const WrittenLocation& w : written)
            image_ids.push_back(w.image_id);
        journal::record_changes_for_images(writer.conn(), image_ids, "location_changed");
        journal_ms = ms_since(journal_start);
    }
    std::vector<std::string> lr_ids;
    for (const WrittenLocation& w : written)
        lr_ids.push_back(w.lr_id);
    const Clock::time_point refresh_start = Clock::now();
    // The thread borrows `lr_ids` by reference, which holds only because it is joined before the
    // list is moved away below. The catch has to sit inside the thread: an exception leaving a
    // thread function ends the process through std::terminate.
    std::thread refresh([&state, &lr_ids] {
        try {
            (void)refresh_geo_verdicts_for_photos(state, lr_ids);
        } catch (...) {
            // A failed refresh never undoes the write; later passes pick the photos up.
        }
    });
    refresh.join();
    const double verdicts_ms = ms_since(refresh_start);
    perf_log(fmt::format("stage=set_location_steps n={} reset_wait_ms={:.1f} reset_ms={:.1f} "
                         "verdicts_ms={:.1f} journal_ms={:.1f}",
                         written.size(), wait_ms, write_ms, verdicts_ms, journal_ms));
    route_metadata_later(state, std::move(lr_ids));
    return written;
}

void log_set_location(std::string_view label, double ms) {
    perf_log(fmt::format("stage=set_location lr_id={} ms={:.1f}", label, ms));
    // The negated test also stops a NaN duration, and exactly 500.0 does not yet count as slow.
    if (!(ms > 500.0)) return;
    std::string steps;
    {
        // The slot's mutex is held only while the values are turned into text and is released
        // before the durable log call.
        PerfMetricsSlot& slot = perf_metrics();
        std::lock_guard lock(slot.mutex);
        // These are the latest values under each name, not tied to `label`, so they may stem from
        // another edit that ran at about the same time.
        for (const auto& [name, value] : slot.metrics.last_values) {
            if (name.find("set_location") == std::string::npos &&
                name.find("route_metadata") == std::string::npos)
                continue;
            if (!steps.empty()) steps += ' ';
            steps += fmt::format("{}={:.0f}", name, value);
        }
    }
    applog::durable(
        fmt::format("[location] slow write {}: {:.0f} ms (latest steps: {})", label, ms, steps));
}

} // namespace server
