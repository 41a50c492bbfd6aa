// The advanced focus add-on's backfill, on a thread of its own.
#include "desktop/models/focus_advanced_backfill.hpp"

#include "core/applog/applog.hpp"
#include "desktop/ingest/focus_advanced_photo.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/core.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace server {

namespace {

// Body of the background thread: collects the photo ids in one query, then decodes and scores the
// photos one after another.
void run_focus_advanced_backfill(const ServerState& state, bool rescore) {
    AppState* app = state.app();
    if (!app) return;
    // Clears the running flag on every way out, exceptions included; left set, it would block
    // later backfills.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{app->focus_backfill_running};
    std::vector<std::string> photos;
    {
        // The lock ends with this block, before the slow decoding and scoring, so other database
        // writers are not held up for the whole run.
        auto writer = app->db.writer.lock();
        auto rows = writer->execute(
            rescore ? "SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = "
                      "i.id WHERE d.focus_score_advanced IS NULL OR d.eye_info IS NULL"
                    : "SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = "
                      "i.id WHERE d.focus_score_advanced IS NULL");
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto id = rows->get_text(r, 0)) photos.push_back(std::move(*id));
    }
    applog::durable(fmt::format("[focus-avance] reprise: {} photo(s)", photos.size()));
    std::size_t decoded = 0;
    for (const auto& lr_id : photos) {
        auto image = decode_plain_thumbnail(app->thumbs_dir, lr_id);
        // A photo without a decodable thumbnail is passed over, and its boxes stay unscored for a
        // later run.
        if (!image) continue;
        compute_advanced_focus_for_image_with(state, lr_id, image->pixels, image->width,
                                              image->height, rescore);
        ++decoded;
    }
    applog::durable(fmt::format("[focus-avance] reprise terminee: {} photo(s)", decoded));
}

} // namespace

void spawn_focus_advanced_backfill(const ServerState& state, bool rescore) {
    AppState* app = state.app();
    // The exchange tests and sets the flag in one step, so of two simultaneous callers only one
    // starts a thread.
    if (!app || app->focus_backfill_running.exchange(true)) return;
    try {
        // The thread is detached and outlives this call, so it captures its own copy of `state`,
        // not the reference.
        std::thread([state, rescore] { run_focus_advanced_backfill(state, rescore); }).detach();
    } catch (const std::system_error&) {
        // No thread was started, so nothing else would clear the flag.
        app->focus_backfill_running.store(false);
    }
}

} // namespace server
