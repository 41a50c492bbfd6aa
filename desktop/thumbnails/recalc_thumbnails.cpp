// The thumbnail recalculation run and its progress.
#include "desktop/thumbnails/recalc_thumbnails.hpp"

#include "core/image_source/codecs.hpp"
#include "core/source/source_kind.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/recalc_feed.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Brings stored thumbnails to the configured size and reports on the run. The local pass shrinks
// files in place and gathers the Lightroom photos whose thumbnails are too small. The POST handler
// stamps the rewritten files, replaces the shared progress record and hands the first photos to
// the plug-in if it is connected. The progress handler reads the same record and ends a run whose
// requests have gone stale.
struct LocalPass {
    // Ids whose thumbnail is smaller than the wanted size; only the plug-in can supply a larger
    // one.
    std::vector<std::string> lightroom;
    std::uint64_t recalculated = 0;
    // Ids whose file was really replaced, and so the ones that need a new version stamp.
    std::vector<std::string> rewritten;
};

// The plug-in counts as connected when its last heartbeat is less than 30 s old.
bool plugin_connected(AppState& app) {
    const auto seen = app.lr_last_seen.get();
    if (!seen) return false;
    const std::int64_t now = thumb_version_now();
    // A heartbeat stamped in the future is clamped to age 0 and counts as connected; an age of 29
    // seconds passes and 30 does not.
    return std::max<std::int64_t>(now - *seen, 0) < 30;
}

// Copies the rows out so that the database lock is not held while the pass reads and writes files.
// A failed query gives an empty list, and the run then has nothing to do.
std::vector<std::pair<std::string, std::string>> thumbnail_rows(AppState& app) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto writer = app.db.writer.lock();
    auto result =
        writer->execute("SELECT lr_id, thumbnail_path FROM images WHERE thumbnail_path IS NOT NULL");
    if (!result) return rows;
    for (std::size_t r = 0; r < result->row_count(); ++r) {
        auto lr_id = result->get_text(r, 0);
        auto path = result->get_text(r, 1);
        if (lr_id && path) rows.emplace_back(std::move(*lr_id), std::move(*path));
    }
    return rows;
}

LocalPass recalc_local_pass(AppState& app, const std::vector<std::pair<std::string, std::string>>& rows,
                            std::uint32_t size) {
    LocalPass pass;
    for (const auto& [lr_id, stored] : rows) {
        const auto path = thumb_read_path(app.thumbs_dir, lr_id, stored);
        auto bytes = read_whole_file(path);
        // A thumbnail that cannot be read is skipped and enters none of the results.
        if (!bytes) continue;
        const auto decoded =
            image_source::codecs::decode_general(*bytes, image_source::codecs::kLimit512M, 0);
        if (decoded) {
            const std::uint32_t longest = std::max(decoded->full_width, decoded->full_height);
            // Enlarging would add no detail, so a small thumbnail is left as it is. With a size of
            // 1024, a longest side of 800 is requested again for a Lightroom photo and skipped for
            // other sources, while 1024 or 2048 goes on to the resize. An image that did not
            // decode goes on as well.
            if (longest > 0 && longest < size) {
                if (source::from_lr_id(lr_id) == source::SourceKind::lightroom)
                    pass.lightroom.push_back(lr_id);
                continue;
            }
        }
        pass.recalculated += 1;
        auto smaller = resize_jpeg(*bytes, size);
        if (!smaller) continue;
        // The result goes to the path that was read, which can be the stored path rather than the
        // standard sharded one.
        if (write_thumb_file(path, std::string_view(reinterpret_cast<const char*>(smaller->data()),
                                                    smaller->size())))
            pass.rewritten.push_back(lr_id);
    }
    return pass;
}

} // namespace

Result<Response> handle_recalculate_thumbnails(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, R"({"lrConnected":false,"needsLightroom":0,"ok":true,"recalculated":0,"requested":0,"size":0})");
    const std::uint32_t size = app->settings.get().thumbnail_size;
    const bool connected = plugin_connected(*app);
    const auto rows = thumbnail_rows(*app);
    LocalPass pass = recalc_local_pass(*app, rows, size);
    if (!pass.rewritten.empty()) {
        // All files of the run get the same version, taken after they were written.
        const std::int64_t now = thumb_version_now();
        auto writer = app->db.writer.lock();
        for (const auto& lr_id : pass.rewritten)
            stamp_thumb_version(*writer, lr_id, false, now);
    }
    // The small photos go to exactly one of the two counts: five of them give 5 requested and 0
    // needing Lightroom when connected, 0 and 5 otherwise.
    const std::uint64_t requested = connected ? pass.lightroom.size() : 0;
    const std::uint64_t needs_lightroom = connected ? 0 : pass.lightroom.size();
    app->recalc_progress.with([&](RecalcProgress& progress) {
        // Starting from a fresh record drops the queue, pending ids and counters of an earlier
        // run, so they cannot mix with this one.
        progress = RecalcProgress{};
        if (connected) {
            progress.queue.assign(pass.lightroom.begin(), pass.lightroom.end());
            // The queue says what is still to be handed over; the pending set says which
            // renderings still count when they arrive.
            progress.pending.insert(pass.lightroom.begin(), pass.lightroom.end());
        }
        progress.lr_connected = connected;
        progress.needs_lightroom = needs_lightroom;
        progress.recalculated = pass.recalculated;
        progress.total = requested;
        progress.active = requested > 0;
        progress.size = size;
        // Starts the expiry clock with the run, before the first photos are handed over.
        if (requested > 0) progress.last_feed = std::chrono::steady_clock::now();
    });
    // Queued actions wake the plug-in's polls as they are pushed.
    (void)feed_recalc(state);
    const nlohmann::json answer{{"lrConnected", connected},     {"needsLightroom", needs_lightroom},
                                {"ok", true},                   {"recalculated", pass.recalculated},
                                {"requested", requested},       {"size", size}};
    return Response::json(200, answer.dump());
}

Result<Response> handle_recalc_progress(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, recalc_progress_json(RecalcProgress{}).dump());
    const auto now = std::chrono::steady_clock::now();
    const nlohmann::json answer = app->recalc_progress.with([&](RecalcProgress& progress) {
        // Checked on each read, so a run the plug-in stopped answering ends even when nothing
        // arrives to trigger another feed.
        expire_idle_recalc(progress, now);
        return recalc_progress_json(progress);
    });
    return Response::json(200, answer.dump());
}

} // namespace server
