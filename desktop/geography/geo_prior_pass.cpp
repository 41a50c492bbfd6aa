// The geographic prior pass over stale detections.
#include "desktop/geography/geo_prior_pass.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/appender.hpp"
#include "core/db/sql_text.hpp"
#include "core/photo_place/place_facts.hpp"
#include "core/photo_place/prior_place_sql.hpp"
#include "desktop/geography/geo_place_sql.hpp"
#include "desktop/geography/photo_key_slices.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace server {
namespace {

// The calibration the stored verdicts were made with; another stored value resets them.
constexpr std::string_view kGeoPriorAlgoVersion = "6-domestic-everywhere";
constexpr std::size_t kGeoPriorChunk = 8;

struct GeoPriorRow {
    std::int64_t id = 0;
    std::string candidates;
    std::string lr_id;
    std::optional<std::string> breed;
    photo_place::PlaceFacts facts;
    std::optional<std::string> verdict; ///< set once computed
    bool written = false;               ///< set once stored
};

// Stale by its own columns: no verdict (or a photo-vote or context one) and candidates to rank.
std::string geo_prior_stale_detection_sql() {
    return "(d.candidates_geo IS NULL OR " +
           verdict_holds_object_sql("d.candidates_geo", "photoVote") + " OR " +
           verdict_holds_object_sql("d.candidates_geo", "context") +
           ") AND d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]')";
}

std::string geo_prior_stale_sql() {
    return geo_prior_stale_detection_sql() + " AND " + photo_place::has_prior_place_sql("i.");
}

// Whether the pass is on and whether the stored verdicts are of this calibration, read as
// `geo_prior_enabled` and `get_setting` read them (a missing, null or unreadable value takes
// their fallback) but in one statement, kept prepared on the connection.
struct GeoPriorSettings {
    bool enabled = true;
    bool settled = false;
};

GeoPriorSettings geo_prior_settings(db::Connection& conn) {
    GeoPriorSettings out;
    // Kept prepared, as the page read: every classified photo runs both.
    auto rows = conn.execute_kept("SELECT key, value FROM settings WHERE key IN (?, ?)",
                                  {"geo_prior_enabled", "geo_prior_algo_version"});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const std::optional<std::string> key = rows->get_text(r, 0);
        const std::optional<std::string> value = rows->get_text(r, 1);
        if (!key || !value) continue;
        if (*key == "geo_prior_enabled") out.enabled = *value == "1";
        else out.settled = *value == kGeoPriorAlgoVersion;
    }
    return out;
}

// Under the writer: whether the pass is on, and the one-off reset after a calibration change.
bool geo_prior_settings_step(db::Connection& conn) {
    if (!geo_prior_enabled(conn)) return false;
    if (database_migrations::get_setting(conn, "geo_prior_algo_version", "") ==
        kGeoPriorAlgoVersion)
        return true;
    auto reset = conn.execute(
        "UPDATE detections SET candidates_geo = NULL WHERE candidates_geo IS NOT NULL AND NOT " +
        verdict_holds_object_sql("candidates_geo", "photoVote") + " AND NOT " +
        verdict_holds_object_sql("candidates_geo", "context") +
        " AND image_id IN (SELECT i.id FROM images i WHERE NOT " +
        photo_place::has_prior_place_sql("i.") + ")");
    (void)database_migrations::set_setting(conn, "geo_prior_algo_version", kGeoPriorAlgoVersion);
    if (reset && reset->rows_changed() > 0)
        applog::durable(
            fmt::format("[prior-geo] calibration changee ({}) : {} verdict(s) a reevaluer",
                        kGeoPriorAlgoVersion, reset->rows_changed()));
    return true;
}

// The stale detections of photos with both coordinates, the remaining work the tick shows.
std::string geo_prior_stale_placed_count_sql() {
    return "SELECT count(*) FROM detections d JOIN images i ON i.id = d.image_id WHERE " +
           geo_prior_stale_detection_sql() + " AND i.lat IS NOT NULL AND i.lon IS NOT NULL";
}

// The page query over one slice of photo keys (all photos without `keys`); rows that cannot be
// read are kept as their bare id so that the cursor passes them. With `stale_placed`, the same
// statement also counts the stale detections of photos with both coordinates (nothing when
// no row came or the count cannot be read).
void geo_prior_read_slice(db::Connection& conn, const std::vector<std::string>* keys,
                          std::int64_t cursor, std::int64_t limit,
                          std::vector<std::pair<std::int64_t, std::optional<GeoPriorRow>>>& out,
                          std::optional<std::uint64_t>* stale_placed = nullptr) {
    std::vector<db::Param> params{cursor};
    std::string filter;
    if (keys) {
        filter = " AND i.lr_id IN (" + db::placeholders(keys->size()) + ")";
        for (const std::string& key : *keys)
            params.emplace_back(key);
    }
    params.emplace_back(limit);
    const std::string counted =
        stale_placed ? ", (" + geo_prior_stale_placed_count_sql() + ") AS stale_placed" : "";
    const std::string sql =
        "SELECT d.id, d.candidates, i.lr_id, d.breed, " + photo_place::prior_place_columns("i.") +
        counted + " FROM detections d JOIN images i ON i.id = d.image_id WHERE " +
        geo_prior_stale_sql() + " AND d.id > ?" + filter + " ORDER BY d.id LIMIT ?";
    // Kept prepared unless several photos are listed (one text a list length).
    auto rows = !keys || keys->size() == 1 ? conn.execute_kept(sql, params) : conn.execute(sql, params);
    if (!rows) return;
    if (stale_placed) {
        *stale_placed = std::nullopt;
        if (rows->row_count() > 0)
            if (auto count = rows->get_int64(0, rows->column_count() - 1)) // the last column
                *stale_placed = static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
    }
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        if (!id) continue;
        auto candidates = rows->get_text(r, 1);
        auto lr_id = rows->get_text(r, 2);
        auto facts = photo_place::PlaceFacts::from_row(*rows, r, 4);
        if (!candidates || !lr_id || !facts) {
            out.emplace_back(*id, std::nullopt);
            continue;
        }
        out.emplace_back(*id, GeoPriorRow{*id, std::move(*candidates), std::move(*lr_id),
                                          rows->get_text(r, 3), std::move(*facts), std::nullopt});
    }
}

// One page: the first `limit` stale detections after `cursor` by id, of the photos in
// `key_slices` (every photo when empty and `all`); `last_id` is the page's last id. The count of
// `geo_prior_read_slice` over all photos when `stale_placed` is given with `all`.
std::vector<GeoPriorRow>
geo_prior_read_page(AppState& app, const std::vector<std::vector<std::string>>& key_slices,
                    bool all, std::int64_t cursor, std::int64_t limit,
                    std::optional<std::int64_t>& last_id,
                    std::optional<std::uint64_t>* stale_placed) {
    std::vector<std::pair<std::int64_t, std::optional<GeoPriorRow>>> found;
    {
        db::ReadGuard reader = app.db.read_pool.lock();
        if (all) geo_prior_read_slice(reader.conn(), nullptr, cursor, limit, found, stale_placed);
        for (const std::vector<std::string>& keys : key_slices)
            geo_prior_read_slice(reader.conn(), &keys, cursor, limit, found);
    }
    if (key_slices.size() > 1)
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (found.size() > static_cast<std::size_t>(limit))
        found.resize(static_cast<std::size_t>(limit));
    std::vector<GeoPriorRow> page;
    for (auto& [id, row] : found) {
        last_id = id;
        if (row) page.push_back(std::move(*row));
    }
    return page;
}

// Ranks one row under the taxonomy lock; a row without a place stays stale (the cursor has
// passed it).
void geo_prior_rank_row(AppState& app, GeoPriorRow& row) {
    const std::optional<geo_prior::Place> place =
        photo_place::prior_place(row.facts, app.geo_index.get());
    if (!place) return;
    auto ranked = app.taxonomy->geo_ranked_candidates_json(row.candidates, *place, row.breed);
    row.verdict = ranked && *ranked ? **ranked : std::string("[]");
}

void geo_prior_rank_chunk(AppState& app, std::vector<GeoPriorRow>& rows, std::size_t chunk) {
    const std::size_t from = chunk * kGeoPriorChunk;
    for (std::size_t k = from; k < std::min(rows.size(), from + kGeoPriorChunk); ++k)
        geo_prior_rank_row(app, rows[k]);
}

// Ranks the rows in chunks of 8, in order, each under the taxonomy lock; false when the taxonomy
// went away. The pause before every chunk but the first lets an identification waiting for the
// lock take it: the mutex is not fair, and a lock released and taken again at once starves it.
bool geo_prior_rank_rows(AppState& app, std::vector<GeoPriorRow>& rows) {
    const std::size_t chunks = (rows.size() + kGeoPriorChunk - 1) / kGeoPriorChunk;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        if (chunk > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(app.taxonomy_mutex);
        if (!app.taxonomy) return false;
        if (geo_prior_chunk_for_tests) geo_prior_chunk_for_tests(chunk);
        geo_prior_rank_chunk(app, rows, chunk);
    }
    return true;
}

// Stores the computed verdicts of one page in one statement and marks the rows written; nothing
// when it failed. A verdict is written only while its detection still has the candidates it was
// ranked from; when some were not, the written ones are read after under the same writer (an
// UPDATE with RETURNING runs in DuckDB as a delete and an insert of every column, three times
// the plain one). One set-based statement from appended rows: a statement a detection, each
// prepared afresh, cost the page some 180 times its read.
std::optional<GeoPassResult> geo_prior_write_page(AppState& app, std::vector<GeoPriorRow>& rows) {
    GeoPassResult result;
    std::vector<std::vector<db::Param>> verdicts;
    for (const GeoPriorRow& row : rows)
        if (row.verdict) verdicts.push_back({row.id, row.candidates, *row.verdict});
    if (verdicts.empty()) return result;
    db::WriterGuard writer = app.db.writer.lock();
    db::Connection& conn = writer.conn();
    // The written ids when not every row was; nothing when all were.
    Result<std::optional<db::QueryResult>> kept = [&]() -> Result<std::optional<db::QueryResult>> {
        // The columns take the types of the ones they are compared with and written into. The
        // table stays on the writer's connection from page to page, emptied before it is filled:
        // creating and dropping it cost every page two changes of the catalogue.
        if (auto staged = db::fill_temp_table(
                conn,
                "CREATE TEMP TABLE IF NOT EXISTS geo_prior_page AS SELECT id, candidates, "
                "candidates_geo AS verdict FROM detections LIMIT 0; DELETE FROM geo_prior_page",
                "geo_prior_page", verdicts);
            !staged)
            return std::unexpected(staged.error());
        auto updated = conn.execute("UPDATE detections SET candidates_geo = p.verdict FROM "
                                    "geo_prior_page p WHERE detections.id = p.id AND "
                                    "detections.candidates = p.candidates");
        if (!updated) return std::unexpected(updated.error());
        // Every row written (ids are unique) is the rule; otherwise the ones whose candidates
        // still match were written, as the update only changed the verdicts.
        if (updated->rows_changed() == static_cast<std::int64_t>(verdicts.size()))
            return std::nullopt;
        auto unchanged = conn.execute("SELECT p.id FROM geo_prior_page p JOIN detections d ON "
                                      "d.id = p.id AND d.candidates = p.candidates");
        if (!unchanged) return std::unexpected(unchanged.error());
        return std::move(*unchanged);
    }();
    if (!kept) {
        (void)conn.exec("DROP TABLE IF EXISTS geo_prior_page"); // made again by the next page
        applog::durable(fmt::format("[prior-geo] a slice of verdicts could not be written, it "
                                    "will be computed again: {}",
                                    kept.error().message));
        return std::nullopt;
    }
    std::unordered_set<std::int64_t> written;
    if (*kept)
        for (std::size_t r = 0; r < (*kept)->row_count(); ++r)
            if (auto id = (*kept)->get_int64(r, 0)) written.insert(*id);
    for (GeoPriorRow& row : rows) {
        if (!row.verdict || (*kept && !written.contains(row.id))) continue;
        row.written = true;
        ++result.updated;
        if (std::find(result.lr_ids.begin(), result.lr_ids.end(), row.lr_id) == result.lr_ids.end())
            result.lr_ids.push_back(row.lr_id);
    }
    return result;
}

std::uint64_t geo_prior_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// `geo_prior_pass_for`; with `remaining` over all photos, also the stale detections of photos
// with both coordinates left after the pass: counted by the last page's read, less the ones it
// wrote (0 when the count failed).
std::optional<GeoPassResult>
geo_prior_pass_counted(const ServerState& state, std::uint64_t limit,
                       const std::optional<std::vector<std::string>>& lr_ids,
                       std::uint64_t* remaining) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const auto page_limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
    // Photo keys are bound, never spliced.
    const std::vector<std::vector<std::string>> key_slices =
        lr_ids ? photo_key_slices(*lr_ids) : std::vector<std::vector<std::string>>{};
    // The settings are read first without the writer: only a pass that is off or a calibration
    // change (once) needs it, and every classified photo comes through here.
    bool settled = false;
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        const GeoPriorSettings read = geo_prior_settings(reader.conn());
        if (!read.enabled) return std::nullopt;
        settled = read.settled;
    }
    if (!settled) {
        db::WriterGuard writer = app->db.writer.lock();
        if (!geo_prior_settings_step(writer.conn())) return std::nullopt;
    }
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy || !app->taxonomy->has_geo()) return std::nullopt;
    }
    std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
    std::optional<std::uint64_t> stale_placed;
    while (true) {
        std::optional<std::int64_t> last_id;
        std::vector<GeoPriorRow> rows = geo_prior_read_page(
            *app, key_slices, !lr_ids, cursor, page_limit, last_id, remaining ? &stale_placed : nullptr);
        if (!last_id) return GeoPassResult{};
        cursor = *last_id;
        if (!geo_prior_rank_rows(*app, rows)) return std::nullopt;
        std::optional<GeoPassResult> written = geo_prior_write_page(*app, rows);
        if (!written) return GeoPassResult{};
        if (written->updated > 0) {
            app->geo_prior_write_stamp.store(geo_prior_now_ms());
            if (remaining && stale_placed) {
                std::uint64_t placed_written = 0;
                for (const GeoPriorRow& row : rows)
                    if (row.written && row.facts.lat && row.facts.lon) ++placed_written;
                *remaining = *stale_placed - std::min(*stale_placed, placed_written);
            }
            return written;
        }
    }
}

// `run_geo_prior_backfill`, with the remaining count of `geo_prior_pass_counted` when asked.
GeoPriorRun geo_prior_backfill_counted(const ServerState& state, std::uint64_t limit,
                                       std::uint64_t* remaining) {
    std::optional<GeoPassResult> pass = geo_prior_pass_counted(state, limit, std::nullopt, remaining);
    if (!pass) return {};
    if (!pass->lr_ids.empty()) state.send_ui(GeoVerdicts{pass->lr_ids});
    return {true, pass->updated};
}

} // namespace

std::optional<GeoPassResult>
geo_prior_pass_for(const ServerState& state, std::uint64_t limit,
                   const std::optional<std::vector<std::string>>& lr_ids) {
    return geo_prior_pass_counted(state, limit, lr_ids, nullptr);
}

bool geo_prior_enabled(db::Connection& conn) {
    return database_migrations::get_setting(conn, "geo_prior_enabled", "1") == "1";
}

GeoPriorRun run_geo_prior_backfill(const ServerState& state, std::uint64_t limit) {
    return geo_prior_backfill_counted(state, limit, nullptr);
}

GeoPriorRun geo_prior_tick(const ServerState& state, std::uint64_t limit) {
    constexpr std::string_view kPass = "geoPrior";
    AppState* app = state.app();
    // Only the first productive tick needs the remaining count; its page read makes it.
    const bool begins = app != nullptr && !app->passes.is_running(kPass);
    std::uint64_t remaining = 0;
    const GeoPriorRun run = geo_prior_backfill_counted(state, limit, begins ? &remaining : nullptr);
    if (app == nullptr) return run;
    if (!run.ran || run.updated == 0) {
        app->passes.end(kPass);
        return run;
    }
    if (begins) app->passes.begin(kPass, run.updated + remaining);
    app->passes.advance(kPass, run.updated);
    return run;
}

std::optional<geo_prior::Place> place_of_image(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    std::optional<photo_place::PlaceFacts> facts;
    {
        db::WriterGuard writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT " + photo_place::prior_place_columns("") +
                                        " FROM images WHERE lr_id = ? LIMIT 1",
                                    {lr_id});
        if (!rows || rows->row_count() == 0) return std::nullopt;
        auto read = photo_place::PlaceFacts::from_row(*rows, 0, 0);
        if (!read) return std::nullopt;
        facts = std::move(*read);
    }
    return photo_place::prior_place(*facts, app->geo_index.get());
}

} // namespace server
