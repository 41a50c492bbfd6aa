// The classifier backlog query, its count and the re-classification job.
#include "desktop/models/bioclip_backlog.hpp"

#include "core/collections/bioclip_gates.hpp"
#include "core/db/data_gen.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace server {
namespace {

// Finds the photos with pending boxes and sends their thumbnails through classification again. One
// shared WHERE text serves both the list and the count, so the two agree on what pending means.
// resume_bioclip_backlog starts a thread around run_bioclip_backlog, which claims the
// single-flight flag, reads the settings, lists the photos under the writer lock and hands them to
// a few workers. The counter here follows the started threads, not the jobs: a thread whose job is
// refused is counted too until it returns.
std::atomic<std::size_t> backlog_threads{0};

/// The conditions of a pending box over "images i JOIN detections d"; one parameter, the floor.
const std::string& pending_box_conditions() {
    // Built once, on first use. A statement that appends it must name its tables i and d and bind
    // one value for the single question mark. COALESCE makes a NULL manual mark read as not manual
    // and NULL attempts read as 0.
    static const std::string text =
        "i.thumbnail_path IS NOT NULL AND COALESCE(d.manual, FALSE) = FALSE "
        "AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) "
        "AND (d.candidates IS NULL OR d.candidates = '' OR d.candidates = '[]') AND " +
        collections::not_bioclip_gated("d.") +
        fmt::format(" AND COALESCE(d.bioclip_attempts, 0) < {}", bioclip_attempt_cap);
    return text;
}

/// Clears the single-flight flag on every way out of the job.
struct BacklogFlight {
    std::atomic<bool>& running;
    ~BacklogFlight() { running.store(false); }
};

// Returns only when all photos are done: the jthreads join as the vector is destroyed. Since the
// vector is declared after the counter, it goes first, so the references the workers capture stay
// valid until the last one ends.
void reclassify_backlog_photos(const ServerState& state, const std::vector<BacklogPhoto>& photos) {
    std::atomic<std::size_t> next{0};
    // Two photos get two workers, ten photos get three.
    const std::size_t workers = std::min<std::size_t>(photos.size(), 3);
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            db::BackgroundWrites background;
            // fetch_add gives each index to one worker. With 5 photos and 3 workers, indexes 0 to
            // 4 are shared out, and a worker that draws 5 or more stops.
            for (std::size_t i = next.fetch_add(1); i < photos.size(); i = next.fetch_add(1)) {
                const BacklogPhoto& photo = photos[i];
                // Caught per photo, because an exception leaving a thread function ends the
                // process. The worker goes on with the next photo.
                try {
                    reclassify_image_from_thumb(state, photo.lr_id, photo.thumbnail_path,
                                                std::nullopt, std::nullopt);
                } catch (const std::exception& e) {
                    stderr_line(fmt::format("[wrenlo] bioclip resume {} failed: {}", photo.lr_id,
                                            e.what()));
                } catch (...) {
                    stderr_line(fmt::format("[wrenlo] bioclip resume {} failed", photo.lr_id));
                }
            }
        });
}

} // namespace

Result<std::vector<BacklogPhoto>> bioclip_backlog(db::Connection& conn, float floor) {
    // DISTINCT lists a photo once however many of its boxes are pending.
    auto rows = conn.execute("SELECT DISTINCT i.lr_id, i.thumbnail_path FROM images i JOIN "
                             "detections d ON d.image_id = i.id WHERE " +
                                 pending_box_conditions(),
                             {double(floor)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<BacklogPhoto> photos;
    photos.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        auto thumb = rows->get_text(r, 1);
        if (!lr_id || !thumb) continue;
        photos.push_back({std::move(*lr_id), std::move(*thumb)});
    }
    return photos;
}

std::uint64_t count_unclassified_images(db::Connection& conn, float floor) {
    auto rows = conn.execute("SELECT COUNT(DISTINCT d.image_id) FROM detections d JOIN images i "
                             "ON i.id = d.image_id WHERE " +
                                 pending_box_conditions(),
                             {double(floor)});
    if (!rows || rows->row_count() == 0) return 0;
    // A negative value is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(rows->get_int64(0, 0).value_or(0), 0));
}

bool run_bioclip_backlog(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return true;
    // exchange returns the previous value, so one caller sees false and goes on. The guard is
    // built only after this test; built earlier, a refused call would clear the flag of the job
    // that is running.
    if (app->encoder_backlog_running.exchange(true)) return false;
    BacklogFlight flight{app->encoder_backlog_running};

    const auto [enabled, floor] = app->settings.with([](const ServerSettings& s) {
        return std::pair{s.bioclip_enabled, s.rtdetr_min_confidence};
    });
    if (!enabled || !app->encoder.get()) return true;

    Result<std::vector<BacklogPhoto>> photos = [&] {
        // The writer lock lasts for the query only. It is released when the lambda returns, before
        // the long work on the photos starts.
        auto guard = app->db.writer.lock();
        return bioclip_backlog(guard.conn(), floor);
    }();
    if (!photos) {
        stderr_line(fmt::format("[wrenlo] bioclip resume query error: {}", photos.error().message));
        return true;
    }
    if (photos->empty()) return true;
    stderr_line(fmt::format(
        "[wrenlo] bioclip resume: reclassifying {} image(s) with unclassified detections",
        photos->size()));
    reclassify_backlog_photos(state, *photos);
    stderr_line(fmt::format("[wrenlo] bioclip resume complete ({} image(s))", photos->size()));
    return true;
}

void resume_bioclip_backlog(const ServerState& state) {
    // Counted before the thread exists, so a caller that reads the count straight after this
    // function returns cannot miss a thread that has not begun its work.
    backlog_threads.fetch_add(1);
    std::thread([state] {
        (void)run_bioclip_backlog(state);
        backlog_threads.fetch_sub(1);
    }).detach();
}

std::size_t bioclip_backlog_threads() {
    return backlog_threads.load();
}

} // namespace server
