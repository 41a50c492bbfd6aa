// The catalog metadata pass.
#include "desktop/lightroom/lrcat_metadata_pass.hpp"

#include "core/common/text.hpp"
#include "core/country_names/country_names.hpp"
#include "core/db/appender.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/mappable.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/source_metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <span>
#include <thread>
#include <unordered_map>

namespace server {
namespace {

// Copies camera metadata, positions and places from a Lightroom catalog onto photos already
// stored, without analysing them again. The pass walks the candidates in tranches, and before each
// one it waits out a pause or stops on a cancel. Within a tranche, source metadata is written
// first, lost positions are cleared next and places are set last, because the place label depends
// on the position left in the row. Both helpers load a temporary table and update from it, so they
// need the writer connection the pass holds. Progress is shared through the batch record, guarded
// by its mutex, and processing_progress.
enum class MetaGo { go, stop };

/// Waits while the batch is paused; stop when it is cancelled or no longer this pass's.
MetaGo meta_pass_control(AppState& app, std::uint64_t run_id) {
    // The control value is copied under the mutex and the lock is released before the sleep, so
    // the batch can be resumed or cancelled meanwhile. The run id is checked again in each round,
    // as another batch may have taken the record during a pause.
    for (;;) {
        BatchControl control;
        {
            std::lock_guard lock(app.work.batch_mutex);
            if (app.work.batch.run_id != run_id) return MetaGo::stop;
            control = app.work.batch.control;
        }
        if (control == BatchControl::run) return MetaGo::go;
        // Any state other than run and pause ends the pass.
        if (control != BatchControl::pause) return MetaGo::stop;
        // Refreshes the progress time in each waiting round, so it keeps advancing during a pause;
        // a resume is noticed after about 300 ms at most.
        app.processing_progress.with([](ProcessingProgress& p) { p.at = unix_seconds_now(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// Selects the photos whose position may be cleared: they still have a latitude, were not placed by
// hand and belong to no trip. Both statements that use it bind the catalog name to its single
// placeholder and need lr_nogps to be filled.
const std::string META_NOGPS_MATCH =
    "SELECT images.id FROM images JOIN lr_nogps g ON images.lr_id = g.lr_id WHERE "
    "images.catalog = ? AND images.lat IS NOT NULL AND NOT COALESCE(images.location_manual, "
    "FALSE) AND images.trip_id IS NULL";

/// Clears the stored position of the tranche's photos whose catalog position is gone; the
/// number of photos cleared.
Result<std::uint64_t> clear_lost_positions(db::Connection& conn, const std::string& name,
                                           std::span<const lrcat::LrcatPhoto> tranche) {
    std::vector<std::string> nogps;
    for (const lrcat::LrcatPhoto& photo : tranche) {
        std::optional<double> lat, lon;
        if (photo.latitude) lat = *photo.latitude;
        if (photo.longitude) lon = *photo.longitude;
        // A photo goes on the list when geo::mappable_pair rejects its coordinates, which covers
        // more than photos for which the catalog gives none.
        if (!geo::mappable_pair(lat, lon)) nogps.push_back(photo.id_global);
    }
    // With no such photo, the temporary table is not created at all.
    if (nogps.empty()) return 0;
    if (auto made = conn.exec("DROP TABLE IF EXISTS lr_nogps; CREATE TEMP TABLE lr_nogps "
                              "(lr_id VARCHAR)");
        !made)
        return std::unexpected(made.error());
    std::uint64_t cleared = 0;
    auto filled = [&]() -> Result<void> {
        auto appender = db::Appender::open(conn, "lr_nogps");
        if (!appender) return std::unexpected(appender.error());
        for (const std::string& id : nogps)
            if (auto row = appender->append_row({db::Param(id)}); !row) return row;
        // Closing flushes the buffered rows; the updates below read the table, so it has to happen
        // before them, and its error counts as a failed fill.
        return appender->close();
    }();
    // From here on an error is carried in outcome instead of being returned at once, so that the
    // temporary table is dropped on failure too.
    Result<void> outcome = filled;
    if (outcome) {
        // Must run before the position is cleared: the match requires a non-null latitude, so
        // after the second update it would no longer find these photos and their detections would
        // keep candidates_geo.
        auto geo = conn.execute("UPDATE detections SET candidates_geo = NULL WHERE image_id IN (" +
                                    META_NOGPS_MATCH + ")",
                                {db::Param(name)});
        if (!geo) outcome = std::unexpected(geo.error());
    }
    if (outcome) {
        // Country, code and city go together with the coordinates. If this statement fails, the
        // detections update before it is not undone here.
        auto rows = conn.execute("UPDATE images SET lat = NULL, lon = NULL, country = NULL, "
                                 "country_code = NULL, geo_city = NULL WHERE id IN (" +
                                     META_NOGPS_MATCH + ")",
                                 {db::Param(name)});
        if (!rows)
            outcome = std::unexpected(rows.error());
        else
            cleared = rows->rows_changed();
    }
    (void)conn.exec("DROP TABLE IF EXISTS lr_nogps");
    if (!outcome) return std::unexpected(outcome.error());
    return cleared;
}

// Photos of the tranche whose stored row may take the catalog's place (not placed by hand).
const std::string META_PLACES_MATCH =
    " FROM lr_places p WHERE images.lr_id = p.lr_id AND NOT COALESCE(images.location_manual, "
    "FALSE)";

/// The IPTC place, country code and country of the tranche's photos, as the per-photo place
/// rules give them, in a few statements over one temporary table instead of several
/// statements per photo (each its own commit). No transaction is opened: a failing statement
/// skips its own step only, and the photos keep what the steps before it wrote.
void apply_tranche_places(db::Connection& conn, const std::string& name,
                          std::span<const lrcat::LrcatPhoto> tranche) {
    // Copies the view into a string owned by the parameter, and turns an absent text into SQL
    // NULL.
    auto owned = [](std::optional<std::string_view> text) -> db::Param {
        if (!text) return db::Param(nullptr);
        return db::Param(std::string(*text));
    };
    // One row per photo id; a later record of the same id wins, as it would photo by photo.
    std::unordered_map<std::string_view, std::size_t> last;
    // Remembers the index of the last record for each id. For ids A, B, A the map holds A at 2 and
    // B at 1, so the loop below skips record 0. The keys are views into tranche, which outlives
    // the map.
    for (std::size_t i = 0; i < tranche.size(); ++i)
        last.insert_or_assign(tranche[i].id_global, i);
    if (last.empty()) return;

    if (!conn.exec("DROP TABLE IF EXISTS lr_places; CREATE TEMP TABLE lr_places (lr_id VARCHAR, "
                   "label_at VARCHAR, label_nowhere VARCHAR, code VARCHAR, country VARCHAR)"))
        return;
    auto filled = [&]() -> Result<void> {
        auto appender = db::Appender::open(conn, "lr_places");
        if (!appender) return std::unexpected(appender.error());
        for (std::size_t i = 0; i < tranche.size(); ++i) {
            const lrcat::LrcatPhoto& photo = tranche[i];
            // Keeps one row per id; with two, the UPDATE ... FROM statements would have two source
            // rows for one image and no defined choice between them.
            if (last.at(photo.id_global) != i) continue;
            db::Param code(nullptr);
            if (photo.country_code) {
                std::string upper = *photo.country_code;
                std::transform(upper.begin(), upper.end(), upper.begin(),
                               [](unsigned char c) { return char(std::toupper(c)); });
                code = db::Param(std::move(upper));
            }
            db::Param country(nullptr);
            // A blank country becomes NULL, which the country update excludes, so the stored
            // country is not overwritten with an empty text.
            if (photo.country) {
                const std::string trimmed(common::trim_ascii(*photo.country));
                if (!trimmed.empty()) country = db::Param(trimmed);
            }
            const auto location = photo.location.view(), city = photo.city.view(),
                       state = photo.state.view();
            // Both labels are stored because the position is known only in the images row. A photo
            // with nothing but a usable state gets NULL in label_at and the state in
            // label_nowhere; the first UPDATE picks one by the row's latitude and longitude.
            if (auto row = appender->append_row(
                    {db::Param(photo.id_global),
                     owned(iptc_place_label(location, city, state, true)),
                     owned(iptc_place_label(location, city, state, false)), std::move(code),
                     std::move(country)});
                !row)
                return row;
        }
        return appender->close();
    }();
    // If filling failed, no image is touched. Otherwise the location is rewritten for each matched
    // photo, even to NULL, while the code only fills an empty one.
    if (filled) {
        (void)conn.execute("UPDATE images SET location = CASE WHEN images.lat IS NOT NULL AND "
                           "images.lon IS NOT NULL THEN p.label_at ELSE p.label_nowhere END" +
                           META_PLACES_MATCH);
        (void)conn.execute("UPDATE images SET country_code = p.code" + META_PLACES_MATCH +
                           " AND p.code IS NOT NULL AND (images.country_code IS NULL OR "
                           "images.country_code = '')");
        // The ids first, then a plain UPDATE: DuckDB runs an UPDATE ... RETURNING as a delete
        // and insert, which the photos' detections (foreign keys) refuse.
        const std::string country_differs = " AND images.catalog = ? AND p.country IS NOT NULL "
                                            "AND images.country IS DISTINCT FROM p.country";
        // The ids must be collected before the update, because afterwards the countries are equal
        // and IS DISTINCT FROM would match none of them. That operator also treats a NULL country
        // as different, so photos without one are included.
        auto changed = conn.execute("SELECT images.id FROM images, lr_places p WHERE images.lr_id = "
                                    "p.lr_id AND NOT COALESCE(images.location_manual, FALSE)" +
                                        country_differs,
                                    {db::Param(name)});
        // The update is attempted only when the ids could be read, so no country changes without
        // its photo being normalized below.
        const bool updated = changed && conn.execute("UPDATE images SET country = p.country" +
                                                         META_PLACES_MATCH + country_differs,
                                                     {db::Param(name)});
        // Only photos whose country really changed are normalized, one by one; a failure on one
        // does not stop the others.
        if (updated)
            for (std::size_t r = 0; r < changed->row_count(); ++r)
                if (auto image_id = changed->get_int64(r, 0))
                    (void)country_names::normalize_photo(conn, *image_id);
    }
    (void)conn.exec("DROP TABLE IF EXISTS lr_places");
}

} // namespace

// Returns false when there is no AppState or the pass was stopped, and true when it reached the
// end, even if some tranches failed. In metadata_mode the pass also owns the visible progress;
// otherwise it leaves the batch counters and the progress position alone.
bool run_lrcat_metadata_pass(const ServerState& state,
                             const std::vector<lrcat::LrcatPhoto>& candidates,
                             const std::string& path, const std::string& name,
                             std::uint64_t run_id, bool metadata_mode) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    const std::uint64_t count = candidates.size();
    if (metadata_mode) {
        {
            std::lock_guard lock(app->work.batch_mutex);
            // The counters are reset only while the batch record still belongs to this run, so a
            // batch started since then keeps its own numbers.
            if (app->work.batch.run_id == run_id) {
                app->work.batch.total = count;
                app->work.batch.done = 0;
            }
        }
        app->processing_progress.with([&](ProcessingProgress& p) {
            p.index = 0;
            p.total = count;
            p.current.reset();
            p.at = unix_seconds_now();
        });
    }
    const auto started = std::chrono::steady_clock::now();
    std::unordered_map<std::int64_t, std::string> makes;
    // Makes are read once for the whole pass. If the file does not open or the read fails, the map
    // stays empty and the pass goes on without makes.
    if (auto conn = lrcat::open_sqlite_immutable(path)) {
        std::vector<std::int64_t> locals;
        locals.reserve(candidates.size());
        for (const lrcat::LrcatPhoto& photo : candidates)
            locals.push_back(photo.id_local);
        if (auto read = lrcat::read_camera_makes(*conn, locals)) makes = std::move(*read);
    }

    std::uint64_t processed = 0, updated = 0, moved = 0;
    const auto countries = geo::country_lookup_of(app->geo_index);
    // The last tranche may be shorter: if the tranche size were 500, then 1200 candidates would
    // give 500, 500 and 200. The span only points into candidates, so nothing is copied.
    for (std::size_t at = 0; at < candidates.size(); at += LRCAT_META_TRANCHE) {
        // Pause and cancel take effect between tranches, not inside one; the tranches written
        // before a stop stay written.
        if (meta_pass_control(*app, run_id) == MetaGo::stop) return false;
        const std::span<const lrcat::LrcatPhoto> tranche(
            candidates.data() + at, std::min(LRCAT_META_TRANCHE, candidates.size() - at));
        Result<SourceMetaCounts> outcome;
        {
            // The permit is taken before the writer lock, and both are released at the end of this
            // block, so the gate and the database are free during progress updates and while the
            // pass is paused.
            rt::Semaphore::Permit permit = app->bulk_write_gate.acquire();
            auto writer = app->db.writer.lock();
            db::Connection& conn = writer.conn();
            const auto metas = lrcat_photo_metas(tranche, makes);
            outcome = apply_source_metadata_with(conn, countries ? &*countries : nullptr, name,
                                                 metas, true);
            // Each step runs only if the one before succeeded. Cleared positions are added to the
            // count of moved ones: 3 moved and 2 cleared are reported as 5.
            if (outcome) {
                auto cleared = clear_lost_positions(conn, name, tranche);
                if (!cleared)
                    outcome = std::unexpected(cleared.error());
                else
                    outcome->second += *cleared;
            }
            // Runs last because its labels depend on the final lat and lon. It returns nothing, so
            // a failing place statement does not mark the tranche as failed.
            if (outcome) apply_tranche_places(conn, name, tranche);
        }
        if (outcome) {
            updated += outcome->first;
            moved += outcome->second;
        } else {
            // A failed tranche is logged and the loop goes on with the next one; its photos are
            // missing from the updated and moved totals.
            stderr_line(fmt::format("[wrenlo] lrcat metadata {}: tranche failed ({})",
                                    common::debug_quoted(name), outcome.error().message));
        }
        // Failed tranches count as processed too, so the progress still reaches the total at the
        // end of a full pass.
        processed += tranche.size();
        if (metadata_mode) {
            {
                std::lock_guard lock(app->work.batch_mutex);
                if (app->work.batch.run_id == run_id) app->work.batch.done = processed;
            }
            app->processing_progress.with([&](ProcessingProgress& p) {
                p.index = processed;
                p.at = unix_seconds_now();
            });
        }
        // Sent once per tranche, after the writer is released, so the interface can show results
        // before the whole pass has ended.
        state.send_ui(DataChanged{});
    }
    // The elapsed time starts before the makes are read and includes any time spent paused.
    const double ms =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1000.0;
    scan_log(fmt::format("lrcat metadata {}: {} known photo(s), {} updated, {} position(s) "
                         "changed, no analysis, in {:.0f} ms",
                         common::debug_quoted(name), count, updated, moved, ms));
    return true;
}

} // namespace server
