// Date and place backfills from the Lightroom catalogs.
#include "desktop/lightroom/lr_backfills.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/appender.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/transaction.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/ingest/identify_place.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <span>

namespace server {
namespace {

// Fills in missing capture dates and places of stored photos by reading them back from Lightroom
// catalogs. Both jobs take the same path: list the catalogs without a done key, skip absent files,
// collect photo ids, read the facts from the catalog, then write them chunk by chunk. The done key
// is set last, after the last chunk has committed, so a catalog that stops partway is taken up
// again on the next pass. The database writer is locked for short stretches only and is free while
// a catalog file is being read.
constexpr std::size_t LR_BACKFILL_CHUNK = 500;

// Copied out of the query so that the writer lock can be released before a catalog file is opened.
struct BackfillCatalog {
    std::string name;
    std::string path;
};

/// Lightroom catalogs with a path whose `done_key` is not "1".
std::vector<BackfillCatalog> backfill_catalogs(AppState& app,
                                               std::string (*done_key)(std::string_view)) {
    std::vector<BackfillCatalog> out;
    auto writer = app.db.writer.lock();
    // A catalog whose kind is NULL counts as a Lightroom one.
    auto rows = writer->execute("SELECT name, path FROM catalogs WHERE COALESCE(kind, "
                                "'lightroom') = 'lightroom' AND path IS NOT NULL AND path <> ''");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto path = rows->get_text(r, 1);
        if (!name || !path) continue;
        // A key that was never stored reads as "0", so a new catalog is picked up without any
        // setup. The key is built by the calling job, which lets dates and places be finished
        // independently.
        if (database_migrations::get_setting(writer.conn(), done_key(*name), "0") == "1") continue;
        out.push_back({std::move(*name), std::move(*path)});
    }
    return out;
}

// Both calls take an error_code, so a path that cannot be examined yields false instead of an
// exception. The caller then skips the catalog without marking it, and it is tried again on the
// next pass.
bool backfill_file_present(const std::string& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(path, ec);
}

// The statement must take the catalog name as its single parameter and return the photo id in its
// first column. NULL ids are dropped, and a failed query gives the same empty list as one without
// matches.
std::vector<std::string> backfill_ids(AppState& app, const std::string& sql,
                                      const std::string& name) {
    std::vector<std::string> ids;
    auto writer = app.db.writer.lock();
    auto rows = writer->execute(sql, {db::Param(name)});
    if (rows)
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_text(r, 0)) ids.push_back(std::move(*id));
    return ids;
}

/// Runs `apply` over `ids` in chunks of 500, one transaction each; false at the first chunk that
/// fails (rolled back). `apply` adds to `total` only through its return value.
bool backfill_in_chunks(
    AppState& app, const std::vector<std::string>& ids, std::uint64_t& total,
    const std::function<Result<std::uint64_t>(db::Connection&, std::span<const std::string>)>&
        apply) {
    // With 1200 ids the chunks are 0–500, 500–1000 and 1000–1200; std::min shortens the last one.
    // An empty list never enters the loop and returns true.
    for (std::size_t at = 0; at < ids.size(); at += LR_BACKFILL_CHUNK) {
        const std::size_t end = std::min(ids.size(), at + LR_BACKFILL_CHUNK);
        {
            // The lock is taken anew for each chunk, so other users of the writer get a turn in
            // between. It is declared before the transaction and therefore outlives it: a rollback
            // still runs under the lock.
            auto writer = app.db.writer.lock();
            auto tx = db::Transaction::begin(writer.conn());
            if (!tx) return false;
            auto added = apply(writer.conn(), std::span(ids).subspan(at, end - at));
            if (!added) return false; // the guard rolls the chunk back
            if (!tx->commit()) return false;
            // Counted only after the commit, so a rolled-back chunk adds nothing. Chunks committed
            // earlier stay in the total even when a later one fails and the catalog remains
            // unmarked.
            total += *added;
        }
        if (after_backfill_chunk_for_tests) after_backfill_chunk_for_tests(end - at);
    }
    return true;
}

// Call this only when the whole catalog is done: once the key is "1", backfill_catalogs no longer
// returns that catalog for the job.
void mark_backfilled(AppState& app, const std::string& key, const std::string& line) {
    auto writer = app.db.writer.lock();
    (void)database_migrations::set_setting(writer.conn(), key, "1");
    applog::durable(line);
}

} // namespace

// The text is a stored settings key. Changing it makes finished catalogs look undone, and they are
// all read again. A catalog stored under a new name likewise starts over.
std::string lr_dates_done_key(std::string_view catalog) {
    return fmt::format("lr_dates_from_lrcat_v1:{}", catalog);
}

std::string lr_places_done_key(std::string_view catalog) {
    return fmt::format("lr_places_from_lrcat_v1:{}", catalog);
}

std::uint64_t run_lr_date_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::uint64_t total = 0;
    for (const BackfillCatalog& catalog : backfill_catalogs(*app, &lr_dates_done_key)) {
        if (!backfill_file_present(catalog.path)) continue;
        const std::vector<std::string> ids = backfill_ids(
            *app, "SELECT lr_id FROM images WHERE catalog = ? AND captured_at IS NULL",
            catalog.name);
        // Nothing was read when no photo lacks its date (a refused scan stored none): no line
        // saying dates were read back, and the catalog is looked at again next time.
        if (ids.empty()) continue;
        {
            std::unordered_map<std::string, std::string> times;
            {
                // The live opening is tried first and the other one is the fallback; only when
                // both fail is the catalog skipped. The enclosing block closes the catalog before
                // the first database write, leaving just the times in memory.
                auto conn = lrcat::open_catalog_live(catalog.path);
                if (!conn) conn = lrcat::open_catalog(catalog.path);
                if (!conn) {
                    stderr_line(fmt::format("[wrenlo] capture times of {} unreadable ({})",
                                            common::debug_quoted(catalog.path),
                                            conn.error().message));
                    continue;
                }
                auto read = lrcat::read_capture_times(*conn, ids);
                if (!read) {
                    stderr_line(fmt::format("[wrenlo] capture times of {} unreadable ({})",
                                            common::debug_quoted(catalog.path),
                                            read.error().message));
                    continue;
                }
                times = std::move(*read);
            }
            const bool all = backfill_in_chunks(
                *app, ids, total,
                [&](db::Connection& conn,
                    std::span<const std::string> chunk) -> Result<std::uint64_t> {
                    // The chunk's dates go in one statement of its transaction.
                    std::vector<std::vector<db::Param>> found;
                    // Ids for which the catalog gave no time are passed over. They do not fail the
                    // chunk, so they do not keep the catalog from being marked.
                    for (const std::string& id : chunk)
                        if (auto time = times.find(id); time != times.end())
                            found.push_back({id, time->second});
                    // A chunk without any time is a success with no rows changed, and the loop
                    // goes on to the next one.
                    if (found.empty()) return 0;
                    auto filled = db::fill_temp_table(
                        conn, "CREATE OR REPLACE TEMP TABLE lr_date_fill (lr_id TEXT, t TEXT)",
                        "lr_date_fill", found);
                    if (!filled) return std::unexpected(filled.error());
                    // The IS NULL test is repeated because the writer was released after the ids
                    // were listed, and a date stored meanwhile must not be overwritten. TRY_CAST
                    // gives NULL for text that is no timestamp; the last condition leaves such
                    // rows out, so they are not counted as filled.
                    auto changed = conn.execute(
                        "UPDATE images SET captured_at = TRY_CAST(f.t AS TIMESTAMP) FROM "
                        "lr_date_fill f WHERE images.lr_id = f.lr_id AND images.catalog = ? AND "
                        "images.captured_at IS NULL AND TRY_CAST(f.t AS TIMESTAMP) IS NOT NULL",
                        {db::Param(catalog.name)});
                    (void)conn.exec("DROP TABLE IF EXISTS lr_date_fill");
                    if (!changed) return std::unexpected(changed.error());
                    // A negative row count is raised to 0 first; cast directly, -1 would become
                    // 18446744073709551615 and ruin the total.
                    return static_cast<std::uint64_t>(
                        std::max<std::int64_t>(changed->rows_changed(), 0));
                });
            // Leaves the catalog unmarked. Dates already committed are no longer NULL, so the next
            // pass asks only for the remaining photos.
            if (!all) continue;
        }
        mark_backfilled(*app, lr_dates_done_key(catalog.name),
                        fmt::format("[dates] {}: capture dates read back from the Lightroom catalog",
                                    catalog.name));
    }
    return total;
}

std::uint64_t run_lr_place_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::uint64_t total = 0;
    for (const BackfillCatalog& catalog : backfill_catalogs(*app, &lr_places_done_key)) {
        if (!backfill_file_present(catalog.path)) continue;
        // A NULL location_manual counts as not placed by hand, so those photos are included.
        const std::vector<std::string> ids = backfill_ids(
            *app,
            "SELECT lr_id FROM images WHERE catalog = ? AND NOT COALESCE(location_manual, FALSE)",
            catalog.name);
        auto places = catalog_places(app->catalog_place_reads, catalog.path, ids);
        if (!places) continue;
        // Keeps a missing field apart from an empty one. The views point into the strings held by
        // places, which stays alive until the chunks are done.
        auto view = [](const std::optional<std::string>& t) -> std::optional<std::string_view> {
            if (!t) return std::nullopt;
            return std::string_view(*t);
        };
        const bool all = backfill_in_chunks(
            *app, ids, total,
            [&](db::Connection& conn, std::span<const std::string> chunk) -> Result<std::uint64_t> {
                std::uint64_t applied_count = 0;
                for (const std::string& id : chunk) {
                    auto found = places->find(id);
                    if (found == places->end()) continue;
                    const lrcat::IptcPlace& p = found->second;
                    auto applied = apply_iptc_place(conn, id, view(p.location), view(p.city),
                                                    view(p.state), view(p.iso_country_code));
                    // One failing photo rolls back its whole chunk, including places applied
                    // earlier in it.
                    if (!applied) return std::unexpected(applied.error());
                    // Counts photos whose place was applied without error, whether or not the
                    // stored values changed.
                    ++applied_count;
                }
                return applied_count;
            });
        if (!all) continue;
        mark_backfilled(*app, lr_places_done_key(catalog.name),
                        fmt::format("[lieux] {} : lieux relus dans le catalogue Lightroom",
                                    catalog.name));
    }
    return total;
}

} // namespace server
