// The re-acquire run over photo files.
#include "desktop/rerun/reacquire_files.hpp"

#include "core/applog/scan_log.hpp"
#include "core/common/text.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/xmp/files.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/ingest/dop_stat.hpp"
#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/scan_run.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

namespace server {
namespace {

// What the photo's `images` row says about its file; a NULL column arrives here as an empty
// string.
struct ReacquireStored {
    std::string path;
    std::string rel_dir;
};

// Holds a read-pool connection only until it returns, so the slow file work that follows runs
// without one. A failed query and an id without a row both give nothing, which the caller reports
// as "unknown_photo".
std::optional<ReacquireStored> reacquire_stored(AppState& app, const std::string& lr_id) {
    auto reader = app.db.read_pool.lock();
    auto rows = reader->execute(
        "SELECT COALESCE(lr_path, ''), COALESCE(rel_dir, '') FROM images WHERE lr_id = ?", {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto path = rows->get_text(0, 0);
    auto rel_dir = rows->get_text(0, 1);
    if (!path || !rel_dir) return std::nullopt;
    return ReacquireStored{std::move(*path), std::move(*rel_dir)};
}

// Looks the path up again for the skip record, since `reacquire_one` hands back a code and no
// path. Empty when the photo is unknown.
std::string reacquire_stored_path(AppState& app, const std::string& lr_id) {
    auto reader = app.db.read_pool.lock();
    auto rows =
        reader->execute("SELECT COALESCE(lr_path, '') FROM images WHERE lr_id = ?", {lr_id});
    if (!rows || rows->row_count() == 0) return {};
    return rows->get_text(0, 0).value_or("");
}

/// Whether `path` opens for reading, closed at once. Opened without waiting, and only a regular
/// file passes: a FIFO or a device standing at a photo's place would block the run.
bool reacquire_can_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Checked on the open descriptor rather than on the path, so the answer is about the very file
    // that was opened.
    struct ::stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

/// Re-acquires one photo; the failure code when it could not be.
std::optional<std::string_view> reacquire_one(const ServerState& state, AppState& app,
                                              const std::string& lr_id) {
    // The checks run from cheapest to dearest and each has its own code: no row, no path or no
    // file, then a file that exists but does not open. Nothing is refreshed until all have passed.
    const std::optional<ReacquireStored> stored = reacquire_stored(app, lr_id);
    if (!stored) return "unknown_photo";
    if (stored->path.empty()) return "source_missing";
    const std::optional<source_scan::FileStat> stat = source_scan::file_stat(stored->path);
    if (!stat) return "source_missing";
    if (!reacquire_can_read(stored->path)) return "read_error";

    // Stays empty when the photo has no XMP sidecar, which is no failure: the signature is then
    // made from "none".
    std::optional<source_scan::CompanionStat> sidecar;
    if (auto xmp = source_scan::file_stat_quick(xmp::sidecar_path(stored->path)))
        sidecar = source_scan::CompanionStat{xmp->mtime, xmp->size};
    source_scan::RefreshItem item;
    item.lr_id = lr_id;
    item.path = stored->path;
    item.rel_dir = stored->rel_dir;
    item.sidecar_sig = source_scan::sidecar_sig_of(sidecar);
    item.dop_sig = source_scan::sidecar_sig_of(dop_stat(stored->path));
    item.mtime = stat->mtime;
    item.size = stat->size;
    item.ino = stat->ino;
    item.birth_ns = stat->birth_ns;
    // Set without comparing anything to stored values: the user asked for a new read, so an
    // unchanged file must not be passed over.
    item.content_changed = true;
    item.dop_changed = true;
    // Only `NotDone` counts as a failure; any other outcome lets the photo count as updated.
    if (refresh_known_photo_with(state, item, true) == RefreshOutcome::NotDone)
        return "decode_error";
    return std::nullopt;
}

} // namespace

void run_reacquire_files(const ServerState& state, std::string catalog,
                         std::vector<std::string> lr_ids) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const std::uint64_t total = lr_ids.size();
    // The id marks this run's ownership of the shared batch state; every later write to that state
    // first compares it.
    const std::uint64_t run_id = start_batch(app->work, "reacquire", catalog,
                                             [&](BatchState& fresh) { fresh.total = total; });
    app->processing_progress.with([&](ProcessingProgress& progress) {
        progress.server_run = true;
        progress.index = 0;
        progress.total = total;
        progress.current.reset();
        progress.at = unix_seconds_now();
    });

    std::uint64_t updated = 0;
    std::uint64_t skipped = 0;
    std::uint64_t position = 0;
    for (const std::string& lr_id : lr_ids) {
        // A refusal to go on means either a cancel or a takeover, and the run id tells them apart:
        // a cancel still goes through the closing steps below, a takeover leaves at once.
        if (!scan_batch_may_go_on(*app, run_id)) {
            std::lock_guard lock(app->work.batch_mutex);
            // Another batch took over: it owns the batch and progress records from now on.
            if (app->work.batch.run_id != run_id) return;
            break; // cancelled
        }
        // Counts failed photos too, so `done` reaches `total` even when some are skipped: 3 photos
        // with one failure end at done 3, updated 2, skipped 1.
        ++position;
        if (const auto code = reacquire_one(state, *app, lr_id)) {
            ++skipped;
            const std::string path = reacquire_stored_path(*app, lr_id);
            record_skip_detail(state, catalog, lr_id, *code, "reacquire", path, std::nullopt);
        } else {
            ++updated;
        }
        {
            std::lock_guard lock(app->work.batch_mutex);
            if (app->work.batch.run_id == run_id) app->work.batch.done = position;
        }
        app->processing_progress.with([&](ProcessingProgress& progress) {
            progress.index = position;
            progress.at = unix_seconds_now();
        });
    }

    checkpoint_and_idle_progress(*app);
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        // Checked again because another batch may have taken over during the last photo or the
        // checkpoint.
        if (batch.run_id != run_id) return;
        // The status has to be read from `control` before the next statement resets it, or a
        // cancelled run would end as done.
        batch.status =
            batch.control == BatchControl::cancel ? BatchStatus::cancelled : BatchStatus::done;
        batch.control = BatchControl::run;
    }
    // `total` is the number asked for, not reached: 10 photos cancelled after 4 with one failure
    // log "3/10" and 1 skipped.
    applog::scan_log(fmt::format("reacquire {}: {}/{} photo(s) updated from their file, {} skipped",
                                 common::debug_quoted(catalog), updated, total, skipped));
    state.send_ui(DataChanged{});
    // Comes last, once the batch has its final status and `batch_mutex` is released.
    try_dispatch_next(state);
}

} // namespace server
