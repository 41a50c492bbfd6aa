// The identify task's persist stage: the photo's frame, thumbnail and country worked out, then its
// rows written in a grouped commit shared with the photos other workers store at the same moment.
#include "desktop/ingest/persist_identify.hpp"

#include "core/applog/applog.hpp"
#include "core/db/writer_db.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/ingest/persist_identify_parts.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/rt/own_thread.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <future>
#include <system_error>

namespace server {
namespace {

/// The photo's thumbnail file under the thumbnails folder, its folders made.
std::filesystem::path identify_thumb_path(const AppState& app, const std::string& lr_id) {
    std::filesystem::path thumb_path =
        thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false);
    std::error_code ignored;
    std::filesystem::create_directories(thumb_path.parent_path(), ignored);
    return thumb_path;
}

/// The country name and code the photo's row takes.
struct IdentifyCountry {
    std::optional<std::string> name;
    std::optional<std::string> code;
};

/// The country of the point (when the index is loaded); the request's own name wins.
IdentifyCountry identify_country(const AppState& app, const IdentifyWork& work) {
    IdentifyCountry country;
    if (work.lat && work.lon) {
        const auto geo_start = PersistClock::now();
        if (app.geo_index) {
            auto found = geo::label_and_country_for_point(
                app.geo_index->lookup(*work.lat, *work.lon), std::nullopt);
            country.name = std::move(found.country);
            country.code = std::move(found.code);
        }
        perf_log(
            fmt::format("stage=geo ms={:.1f} lr_id={}", persist_ms_since(geo_start), work.lr_id));
    }
    if (work.country) country.name = work.country;
    return country;
}

/// The thumbnail being settled on a thread of its own, waited for when it is first needed: its
/// file first (what the photo's row names), then the rest (its pixels and box scores).
class PendingThumb {
public:
    PendingThumb(std::future<ThumbFile> file, std::future<SettledThumb> pending)
        : file_coming_(std::move(file)), pending_(std::move(pending)) {}

    /// The file's outcome; nothing when settling failed before it (`get` says why).
    const ThumbFile* file() {
        if (!file_) {
            try {
                file_ = file_coming_.get();
            } catch (const std::future_error&) {
                return nullptr; // only a failed settling leaves the file's outcome unsaid
            }
        }
        return &*file_;
    }

    SettledThumb& get() {
        if (!thumb_) thumb_ = pending_.get();
        return *thumb_;
    }

private:
    std::future<ThumbFile> file_coming_;
    std::optional<ThumbFile> file_;
    std::future<SettledThumb> pending_;
    // Destroyed before the future, which waits for the thread.
    std::optional<SettledThumb> thumb_;
};

Error thumb_failure(const SettledThumb& settled) {
    return Error{Errc::internal, "thumbnail: " + *settled.failure};
}

/// The photo's fields as the identify road stores them.
PersistPhoto identify_persist_photo(const IdentifyWork& work, const SessionChoice& session,
                                    const IdentifyCountry& country, const ThumbFile& settled) {
    PersistPhoto photo;
    photo.session_id = session.session_id;
    photo.catalog = session.catalog;
    photo.lr_id = work.lr_id;
    if (work.lat) photo.lat = static_cast<float>(*work.lat);
    if (work.lon) photo.lon = static_cast<float>(*work.lon);
    photo.country = country.name;
    photo.country_code = country.code;
    photo.rating = work.rating;
    photo.color_label = work.color_label;
    photo.edited = work.edited;
    photo.lr_path = work.path;
    photo.captured_at = work.captured_at;
    photo.gear = work.gear;
    photo.detections = work.detections;
    // Without the handler's pixels the detector did not run: the stored boxes stay.
    photo.replace_detections = work.rgba.has_value();
    photo.thumbnail_path = settled.stored;
    return photo;
}

/// The catalog place and the frame, which go in the row's one statement.
IdentifyRoadColumns identify_road_columns(const IdentifyWork& work, const IdentifyFrame& frame,
                                          bool thumb_changed) {
    IdentifyRoadColumns road;
    road.location = work.location;
    road.city = work.city;
    road.state = work.state;
    road.iso_country_code = work.iso_country_code;
    IdentifyFrameColumns& columns = road.frame;
    columns.lr_id = work.lr_id;
    columns.preview_digest = work.preview_digest;
    columns.develop_sig = work.develop_sig;
    columns.edited = work.edited;
    if (frame.geometry) columns.geometry_json = havrel_link::geometry_json(*frame.geometry);
    if (frame.rendition) {
        columns.frame_w = frame.rendition->first;
        columns.frame_h = frame.rendition->second;
    }
    if (thumb_changed) columns.thumb_version = thumb_version_now();
    return road;
}

/// The photo's rows inside the group's transaction: its session, its kept boxes moved to the new
/// frame, its images row and boxes; `note` takes what the commit line and the journal need.
/// Fails with the first failing step's error (the thumbnail's too).
Result<void> write_identify_rows(db::Connection& conn, const ServerState& state, AppState& app,
                                 const IdentifyWork& work, const IdentifyFrame& frame,
                                 const IdentifyCountry& country, PendingThumb& thumb,
                                 IdentifyCommitNote& note) {
    // The photo's row is read once: its session decides the session, the rest the write.
    auto stored_image = read_stored_image(conn, work.lr_id);
    if (!stored_image) return std::unexpected(stored_image.error());
    std::optional<std::int64_t> stored_session;
    if (stored_image->row) stored_session = stored_image->row->session_id;
    auto session = choose_session_for_identify(conn, state, stored_session);
    if (!session) return std::unexpected(session.error());
    // Moving kept boxes journals the photo's change already: one entry per identify.
    note.journalled = false;
    if (frame.reproject) {
        auto moved = reproject_preserved_boxes(conn, work.lr_id, *frame.previous, *frame.geometry);
        if (!moved) return std::unexpected(moved.error());
        note.journalled = *moved > 0;
    }
    // The row waits for the file it names; the box scores, worked out meanwhile, only when its
    // boxes are written.
    const ThumbFile* file = thumb.file();
    if (!file) return std::unexpected(thumb_failure(thumb.get()));
    const PersistPhoto photo = identify_persist_photo(work, *session, country, *file);
    const IdentifyRoadColumns road = identify_road_columns(work, frame, file->changed);
    auto stored = persist_identify_txn_stored(
        conn, photo, stored_image, [&thumb] { return thumb.get().scores(); }, &road);
    if (!stored) return std::unexpected(stored.error());
    // Whatever failed after the file was settled fails the photo as it did before its row.
    if (thumb.get().failure) return std::unexpected(thumb_failure(thumb.get()));
    note.image_id = *stored;
    if (file->changed) drop_display_files(app.thumbs_dir, app.hires_store, work.lr_id);
    note.session_id = session->session_id;
    note.session_catalog = session->catalog;
    return {};
}

void report_persist_failure(std::string_view lr_id, const Error& error) {
    stderr_line(fmt::format("[wrenlo] identify DB error: {}", error.message));
    applog::durable(fmt::format("identify: photo {} not stored, its write was rolled back: {}",
                                applog::escape_control(lr_id), error.message));
}

} // namespace

bool persist_identify_work(const ServerState& state, const IdentifyWork& work) {
    std::optional<WrittenThumb> unused;
    return persist_identify_work(state, work, unused).has_value();
}

std::optional<std::int64_t> persist_identify_work(const ServerState& state,
                                                  const IdentifyWork& work,
                                                  std::optional<WrittenThumb>& written_thumb,
                                                  const WrittenThumbReady& ready) {
    written_thumb.reset();
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const auto stage_start = PersistClock::now();
    const std::filesystem::path thumb_path = identify_thumb_path(*app, work.lr_id);
    const IdentifyFrame frame = identify_frame(state, work, thumb_path);

    // The thumbnail is settled on a thread of its own while the transaction reads the photo's
    // stored row and session; the row's own statement waits for it (on this thread when no
    // thread can start).
    const bool replace_thumb = frame.reproject || work.force;
    std::promise<ThumbFile> thumb_file;
    PendingThumb thumb(thumb_file.get_future(), rt::on_own_thread([&] {
        return settle_identify_thumb_caught(*app, work, thumb_path, replace_thumb, ready,
                                            thumb_file);
    }));
    const IdentifyCountry country = identify_country(*app, work);

    // The database part shares its transaction and its writer hold with the photos other
    // workers persist at the same moment; a failure here rolls back only this photo.
    std::optional<double> db_wait_ms;
    IdentifyCommitNote note;
    db::GroupedWrite write;
    const auto wait_start = PersistClock::now();
    write.write = [&](db::Connection& conn) -> Result<void> {
        if (!db_wait_ms) db_wait_ms = persist_ms_since(wait_start);
        return write_identify_rows(conn, state, *app, work, frame, country, thumb, note);
    };
    journal_identify_write(write, work.lr_id, frame.reproject, note);
    if (!work.rgba)
        stderr_line(fmt::format("[wrenlo] identify {}: detection did not run, stored boxes kept",
                                applog::escape_control(work.lr_id)));
    // Behind other writes the thumbnail and its scores are settled before joining them, so that
    // their shared transaction never waits for them.
    if (app->db.writer.grouped_waiting() > 0 || app->db.writer.lock_waiting() > 0)
        (void)thumb.get().scores();
    if (auto written = app->db.writer.write_grouped(write); !written) {
        report_persist_failure(work.lr_id, written.error());
        return std::nullopt;
    }
    SettledThumb& settled = thumb.get();
    if (settled.changed) state.send_ui(ThumbnailUpdated{work.lr_id});
    // Only a thumbnail written now is handed on; a kept one is read back as it is.
    if (settled.changed && settled.stored && settled.made.from_pixels)
        written_thumb = WrittenThumb{std::move(settled.made.bytes), std::move(settled.made.pixels)};
    perf_log(fmt::format("stage=persist db_wait_ms={:.1f} ms={:.1f} lr_id={}", db_wait_ms.value_or(0),
                         persist_ms_since(stage_start), work.lr_id));
    return note.image_id;
}

} // namespace server
