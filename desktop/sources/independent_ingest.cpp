// The loose-file ingest run.
#include "desktop/sources/independent_ingest.hpp"

#include "core/image_source/decode.hpp"
#include "core/source/source_kind.hpp"
#include "core/source_scan/file_facts.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/scan_finish.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/scan_run.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace server {
namespace {

/// Whether the unsupported `path` deserves a skip record: not a folder, not a dot-file.
bool loose_skip_worthy(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().native();
    // Dot-files are turned away by name before the disk is asked.
    if (!name.empty() && name.front() == '.') return false;
    std::error_code ec;
    // An error makes is_directory give false, so a path that vanished since the drop still gets
    // its skip record.
    return !std::filesystem::is_directory(p, ec);
}

} // namespace

std::vector<source_scan::IngestItem> independent_items(const std::vector<std::string>& paths) {
    std::vector<source_scan::IngestItem> items;
    for (const std::string& path : paths) {
        if (!image_source::is_supported_photo(path)) continue;
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) continue;
        const std::uint64_t size = std::filesystem::file_size(path, ec);
        // file_size and last_write_time report failure through `ec`, and their values mean nothing
        // then; a file that disappears between two calls is left out instead of getting an id from
        // bad numbers.
        if (ec) continue;
        const auto written = std::filesystem::last_write_time(path, ec);
        if (ec) continue;
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::file_clock::to_sys(written).time_since_epoch())
                               .count();
        // A time before 1970 is negative and would wrap to a huge number when made unsigned, so it
        // becomes 0. Fractions are cut: 1000.9 seconds gives 1000.
        const std::uint64_t mtime = since < 0 ? 0 : std::uint64_t(since);
        source_scan::IngestItem item;
        // The id is built from path, time and size together, so an edited file can get another id
        // at the same path. That is why the ingest run looks files up by id first and then by
        // path.
        item.lr_id = source::new_independent_lr_id(path, mtime, size);
        item.path = path;
        item.mtime = std::int64_t(mtime);
        item.size = size;
        items.push_back(std::move(item));
    }
    return items;
}

std::set<std::string> known_independent_ids(db::Connection& conn) {
    std::set<std::string> ids;
    auto rows = conn.execute("SELECT lr_id FROM images WHERE catalog = ?",
                             {std::string(kIndependentCatalog)});
    // A failed query gives an empty set, which callers cannot tell from a catalog without photos.
    if (!rows) return ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) ids.insert(std::move(*id));
    return ids;
}

std::map<std::string, source_scan::KnownFile> independent_rows_by_path(db::Connection& conn) {
    std::map<std::string, source_scan::KnownFile> rows_by_path;
    // COALESCE turns missing file facts into 0 or FALSE, so a row without them still passes the
    // check for unreadable values below. The two signatures stay optional.
    auto rows = conn.execute(
        "SELECT lr_id, lr_path, COALESCE(file_mtime,0), COALESCE(file_size,0), "
        "COALESCE(file_ino,0), sidecar_sig, dop_sig, COALESCE(dxo_pending, FALSE) FROM images "
        "WHERE catalog = ? AND lr_path IS NOT NULL AND lr_path <> ''",
        {std::string(kIndependentCatalog)});
    if (!rows) return rows_by_path;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto path = rows->get_text(r, 1);
        auto mtime = rows->get_int64(r, 2);
        auto size = rows->get_int64(r, 3);
        auto ino = rows->get_int64(r, 4);
        auto pending = rows->get_bool(r, 7);
        if (!id || !path || !mtime || !size || !ino || !pending) continue;
        source_scan::KnownFile known;
        known.lr_id = std::move(*id);
        // The path is copied here because it is moved into the map as the key a few lines down.
        known.path = *path;
        known.mtime = *mtime;
        known.size = std::uint64_t(*size);
        known.ino = std::uint64_t(*ino);
        known.sidecar_sig = rows->get_text(r, 5);
        known.dop_sig = rows->get_text(r, 6);
        known.dxo_pending = *pending;
        // If two rows share a path, the one read last wins; the query sets no order, so which one
        // that is remains open.
        rows_by_path.insert_or_assign(std::move(*path), std::move(known));
    }
    return rows_by_path;
}

void run_independent_ingest(const ServerState& state, const std::vector<std::string>& paths) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // From here on every way out must call finish_source_batch with this generation, as the early
    // returns below do.
    const std::uint64_t generation =
        start_batch(app->work, "independent", std::string(kIndependentCatalog));

    for (const std::string& path : paths)
        if (!image_source::is_supported_photo(path) && loose_skip_worthy(path))
            record_skip_detail(state, kIndependentCatalog, path, "unsupported_format",
                               "independent", path, std::nullopt);

    std::vector<source_scan::IngestItem> items = independent_items(paths);
    std::map<std::string, source_scan::KnownFile> by_path;
    {
        auto writer = app->db.writer.lock();
        const std::set<std::string> known = known_independent_ids(*writer);
        // A known id means that path, time and size are those already stored, so the file needs no
        // further work.
        std::erase_if(items, [&](const auto& item) { return known.contains(item.lr_id); });
    }
    {
        auto writer = app->db.writer.lock();
        // The rows are copied into a map so that the refresh loop below can run without holding
        // the writer.
        by_path = independent_rows_by_path(*writer);
    }
    std::vector<source_scan::IngestItem> fresh_items;
    for (source_scan::IngestItem& item : items) {
        const auto stored = by_path.find(item.path);
        if (stored == by_path.end()) {
            fresh_items.push_back(std::move(item));
            continue;
        }
        const source_scan::KnownFile& known = stored->second;
        // The id differs but time and size are the stored ones, so the file is left alone. With
        // 1000 and 5000 stored, a file now at 1200 and 5000 goes on to the refresh.
        if (known.mtime == item.mtime && known.size == item.size) continue;
        source_scan::RefreshItem refresh;
        // The stored id is kept, not the new one in `item`, so an edited file stays the same photo
        // instead of being added a second time.
        refresh.lr_id = known.lr_id;
        refresh.path = item.path;
        refresh.sidecar_sig = known.sidecar_sig.value_or("");
        refresh.dop_sig = dop_sig_now(item.path);
        refresh.mtime = item.mtime;
        refresh.size = item.size;
        refresh.content_changed = true;
        refresh.dop_changed = true;
        const RefreshOutcome outcome = refresh_known_photo_with(state, refresh, false);
        const char* answer = outcome == RefreshOutcome::Reanalysed  ? "Some(true)"
                             : outcome == RefreshOutcome::Refreshed ? "Some(false)"
                                                                    : "None";
        scan_log(fmt::format("independent drop: {} déjà connu ({}) — relu au même identifiant, "
                             "pixels changés : {}",
                             item.path, known.lr_id, answer));
    }

    // The batch must be closed and the page told even with nothing new, since the loop above may
    // have refreshed known photos.
    if (fresh_items.empty()) {
        finish_source_batch(state, generation);
        state.send_ui(DataChanged{});
        return;
    }
    const std::uint64_t n = fresh_items.size();
    const auto started = std::chrono::steady_clock::now();
    app->scan_progress.set(ScanProgress{true, 0, n, std::nullopt, unix_seconds_now()});
    {
        std::lock_guard lock(app->work.batch_mutex);
        // The total is written only while the batch is still this run's; the check and the write
        // share one lock, so the total of a later batch is not overwritten.
        if (app->work.batch.run_id == generation) app->work.batch.total = n;
    }

    std::optional<std::int64_t> session;
    {
        auto writer = app->db.writer.lock();
        auto inserted = writer->execute("INSERT INTO sessions (catalog, source, image_count) "
                                        "VALUES (?, 'independent_drop', 0)",
                                        {std::string(kIndependentCatalog)});
        if (inserted) {
            // The new id is read as the highest one, which holds only because the writer is still
            // locked since the insert.
            auto id = writer->query("SELECT MAX(id) FROM sessions");
            if (id && id->row_count() > 0) session = id->get_int64(0, 0);
        }
    }
    if (!session) {
        finish_source_batch(state, generation);
        state.send_ui(DataChanged{});
        return;
    }

    IndependentScanRun run{state, generation, std::move(fresh_items), *session, {}};
    // Worked out for the log line only: 3 photos with 8 scan workers are logged as 3 workers.
    const std::uint64_t workers = std::min<std::uint64_t>(n, scan_workers());
    run_independent_workers(run);
    // When no photo led to the catalog being created, the session opened above would stay behind
    // as an empty drop and become the newest one. The image_count condition keeps a session that
    // has counted photos.
    if (!run.catalog_created.load()) {
        auto writer = app->db.writer.lock();
        (void)writer->execute("DELETE FROM sessions WHERE id = ? AND image_count = 0", {*session});
    }
    finish_source_batch(state, generation);
    state.send_ui(DataChanged{});
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    const std::uint64_t done = run.done.load();
    const std::uint64_t skipped = run.skips.total();
    // `done` includes the skipped photos: 10 done with 3 skipped are logged as 7. The comparison
    // keeps the unsigned subtraction from wrapping below zero.
    scan_log(fmt::format("independent drop: {} ({} photos in {}ms, {} workers)",
                         ingested_line(done > skipped ? done - skipped : 0, run.skips), n, elapsed,
                         workers));
}

} // namespace server
