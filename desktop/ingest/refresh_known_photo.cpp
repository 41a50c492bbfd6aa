// Refresh of a known folder photo: facts first, then a new analysis when the pixels changed.
#include "desktop/ingest/refresh_known_photo.hpp"
#include "core/common/contained.hpp"
#include "core/platform/large_file_turn.hpp"
#include "core/platform/memory_budget.hpp"

#include "core/applog/applog.hpp"
#include "core/common/pixel_bytes.hpp"
#include "core/havrel_link/geometry.hpp"
#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"
#include "core/inference/detector.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/trips/release_for_gps.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/ratings.hpp"
#include "desktop/ingest/classify_photo.hpp"
#include "desktop/ingest/photo_cull_signals.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/ingest/rerun_replace.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/thumbnails/dxo_lookup.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

namespace server {

namespace {

struct StoredFacts {
    std::int64_t image_id = 0;
    bool location_manual = false;
    std::optional<std::string> pixel_sig;
    std::optional<float> lat;
    std::optional<float> lon;
    std::optional<std::string> dxo_preview_sig;
    std::optional<std::string> dxo_geometry;
};

std::optional<StoredFacts> refresh_read_stored(AppState& app, const std::string& lr_id) {
    auto guard = app.db.writer.lock();
    auto rows = guard.conn().execute(
        "SELECT id, COALESCE(location_manual, FALSE), pixel_sig, lat, lon, dxo_preview_sig, "
        "CASE WHEN frame_basis = 'dxo' THEN frame_geometry END FROM images WHERE lr_id = ?",
        {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto id = rows->get_int64(0, 0);
    if (!id) return std::nullopt;
    StoredFacts facts;
    facts.image_id = *id;
    facts.location_manual = rows->get_bool(0, 1).value_or(false);
    facts.pixel_sig = rows->get_text(0, 2);
    if (auto lat = rows->get_double(0, 3)) facts.lat = static_cast<float>(*lat);
    if (auto lon = rows->get_double(0, 4)) facts.lon = static_cast<float>(*lon);
    facts.dxo_preview_sig = rows->get_text(0, 5);
    facts.dxo_geometry = rows->get_text(0, 6);
    return facts;
}

// The position of the file's own metadata; both coordinates or none.
std::optional<std::pair<float, float>>
refresh_embedded_position(const image_source::PhotoMeta& meta) {
    if (meta.lat && meta.lon) return std::pair{*meta.lat, *meta.lon};
    return std::nullopt;
}

void refresh_write_facts(AppState& app, const StoredFacts& stored,
                         const std::optional<std::pair<float, float>>& position,
                         bool place_changed, const xmp::CullSignals& signals) {
    auto guard = app.db.writer.lock();
    db::Connection& conn = guard.conn();
    const std::int64_t id = stored.image_id;
    // Every statement stands alone: one that fails is skipped and the others still run.
    if (place_changed && position) {
        // The country of the new point; without the index it is left unknown.
        geo::PointPlace found;
        if (app.geo_index)
            found = geo::label_and_country_for_point(
                app.geo_index->lookup(position->first, position->second), std::nullopt);
        (void)conn.execute("UPDATE images SET lat = ?, lon = ?, country = ?, country_code = ?, "
                           "location_accuracy_m = NULL, location_manual = FALSE WHERE id = ?",
                           {static_cast<double>(position->first),
                            static_cast<double>(position->second), found.country, found.code, id});
    } else if (place_changed) {
        (void)conn.execute("UPDATE images SET lat = NULL, lon = NULL, country = NULL, "
                           "country_code = NULL, location = NULL, location_accuracy_m = NULL "
                           "WHERE id = ?",
                           {id});
    }
    if (place_changed)
        (void)conn.execute("UPDATE detections SET candidates_geo = NULL WHERE image_id = ?", {id});
    if (signals.has_rating)
        (void)conn.execute("UPDATE images SET rating = ? WHERE id = ?",
                           {static_cast<std::int64_t>(signals.rating), id});
    if (auto colour = xmp::color_label_of(signals.label))
        (void)conn.execute("UPDATE images SET color_label = ? WHERE id = ?", {*colour, id});
}

// The identity frame with the rotation of `other`.
havrel_link::Geometry refresh_identity_like(const havrel_link::Geometry& other) {
    havrel_link::Geometry g;
    g.rotation = other.rotation;
    return g;
}

/// Whether the pixels changed, with the bytes read to know it and the PhotoLab state.
struct PixelChange {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> new_sig;
    std::optional<std::string> digest; ///< of the bytes read, when the file was read
    bool pixels_changed = false;
    std::optional<DxoLookup> dxo;
    bool from_dxo = false;
};

/// The pixel fingerprint (a metadata-only rewrite of a JPEG keeps its image data signature),
/// then the PhotoLab state: its rendering, when there is one, decides instead of the file.
/// Nothing when the file cannot be read.
std::optional<PixelChange> read_pixel_change(const ServerState& state,
                                             const source_scan::RefreshItem& item,
                                             const StoredFacts& stored,
                                             const std::filesystem::path& path, bool force) {
    PixelChange out;
    out.new_sig = stored.pixel_sig;
    if (item.content_changed) {
        auto read = raw_read::read_for_analysis(path);
        if (!read) return std::nullopt;
        out.bytes = std::move(read->bytes);
        pixel_sig::Digests digests = pixel_sig::digests(*out.bytes);
        out.new_sig = std::move(digests.pixel_sig);
        out.digest = std::move(digests.file_digest);
        out.pixels_changed =
            force || !stored.pixel_sig || !out.new_sig || *stored.pixel_sig != *out.new_sig;
    }
    if (!(force || item.content_changed || item.dop_changed)) return out;
    out.dxo = dxo_lookup(state, path, false);
    if (std::holds_alternative<NoSidecar>(*out.dxo)) {
        if (stored.dxo_preview_sig) out.pixels_changed = true;
    } else if (std::holds_alternative<NoRendering>(*out.dxo)) {
        if (stored.dxo_preview_sig) out.pixels_changed = false;
    } else {
        const auto& frame = std::get<Frame>(*out.dxo);
        out.from_dxo =
            force || !stored.dxo_preview_sig || *stored.dxo_preview_sig != frame.preview_sig;
        out.pixels_changed = out.from_dxo;
    }
    return out;
}

/// Whether the stored place changes with `position` (a trip release for it counts as one).
bool place_changes(AppState& app, const source_scan::RefreshItem& item, const StoredFacts& stored,
                   const std::optional<std::pair<float, float>>& position) {
    if (!position) {
        // A sidecar change alone never clears a stored position.
        return !stored.location_manual && stored.lat && stored.lon && item.content_changed;
    }
    bool released = false;
    {
        auto guard = app.db.writer.lock();
        auto done =
            ::trips::release_for_gps(guard.conn(), item.lr_id, position->first, position->second);
        released = done && *done;
    }
    if (released) return true;
    if (stored.location_manual) return false;
    if (stored.lat && stored.lon)
        return std::abs(*stored.lat - position->first) >= 0.00001f ||
               std::abs(*stored.lon - position->second) >= 0.00001f;
    return true;
}

/// The pixels a new analysis reads: the PhotoLab rendering or the decoded file.
struct RefreshPixels {
    common::PixelBytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<Frame> dxo_frame;
};

/// Nothing when the rendering, the file or its decode fails.
std::optional<RefreshPixels> load_refresh_pixels(const ServerState& state,
                                                 const std::filesystem::path& path,
                                                 PixelChange& change,
                                                 std::optional<bool>& dxo_pending) {
    RefreshPixels out;
    if (change.from_dxo) {
        auto with_pixels = dxo_lookup(state, path, true);
        auto* frame = std::get_if<Frame>(&with_pixels);
        if (!frame || frame->rgba.empty()) return std::nullopt;
        out.dxo_frame = std::move(*frame);
        out.rgba = std::move(out.dxo_frame->rgba);
        out.width = out.dxo_frame->rgba_width;
        out.height = out.dxo_frame->rgba_height;
        dxo_pending = out.dxo_frame->pending;
        return out;
    }
    if (!change.bytes) {
        auto read = raw_read::read_for_analysis(path);
        if (!read) return std::nullopt;
        change.bytes = std::move(read->bytes);
    }
    auto decoded = image_source::decode_image_bytes(*change.bytes, path);
    if (!decoded) return std::nullopt;
    out.rgba = std::move(decoded->rgba);
    out.width = decoded->width;
    out.height = decoded->height;
    return out;
}

/// The preserved boxes moved into the new frame (the old one is the stored PhotoLab frame,
/// else the full photo), and the photo's frame columns stored.
void reframe_photo(AppState& app, const source_scan::RefreshItem& item, const StoredFacts& stored,
                   const std::optional<Frame>& dxo_frame) {
    std::optional<havrel_link::Geometry> old_frame;
    if (stored.dxo_geometry)
        if (auto parsed = havrel_link::geometry_from_json(*stored.dxo_geometry)) old_frame = *parsed;
    havrel_link::Geometry new_frame;
    if (dxo_frame) {
        new_frame = dxo_frame->geometry;
        if (!old_frame) old_frame = refresh_identity_like(new_frame);
    } else {
        if (!old_frame) old_frame = havrel_link::Geometry{};
        new_frame = refresh_identity_like(*old_frame);
    }
    {
        std::unique_lock analysis(app.removal_gate);
        auto guard = app.db.writer.lock();
        (void)reproject_preserved_boxes(guard.conn(), item.lr_id, *old_frame, new_frame);
    }
    auto guard = app.db.writer.lock();
    if (dxo_frame)
        (void)guard.conn().execute(
            "UPDATE images SET frame_basis = 'dxo', frame_w = ?, frame_h = ?, "
            "frame_geometry = ?, dxo_variant = ?, dxo_preview_sig = ?, dxo_pending = ? "
            "WHERE id = ?",
            {static_cast<std::int64_t>(dxo_frame->frame_width),
             static_cast<std::int64_t>(dxo_frame->frame_height),
             havrel_link::geometry_json(new_frame), dxo_frame->uuid, dxo_frame->preview_sig,
             dxo_frame->pending, stored.image_id});
    else
        (void)guard.conn().execute(
            "UPDATE images SET frame_basis = NULL, frame_w = NULL, frame_h = NULL, "
            "frame_geometry = NULL, dxo_variant = NULL, dxo_preview_sig = NULL, "
            "dxo_pending = FALSE WHERE id = ? AND frame_basis = 'dxo'",
            {stored.image_id});
}

/// The photo's thumbnail made from the new pixels; a failure leaves the old one.
void write_refresh_thumb(const AppState& app, std::string_view lr_id, const RefreshPixels& pixels) {
    const auto thumb_path = thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false);
    {
        std::error_code ignored;
        std::filesystem::create_directories(thumb_path.parent_path(), ignored);
    }
    if (auto jpeg = encode_thumb_from_rgba(pixels.rgba, pixels.width, pixels.height, 800))
        (void)write_thumb_file(
            thumb_path,
            std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
}

/// What became of pixels that changed.
enum class PixelRefresh { not_done, reanalysed, awaits_detector };

/// With no detector loaded: the new picture shown (thumbnail, display image) while the stored
/// boxes stay, and the photo handed to the detector's backlog (analysis mark cleared, its
/// attempts counted from 0). Not done when the photo could not be handed on.
PixelRefresh show_new_pixels(AppState& app, const source_scan::RefreshItem& item,
                             const StoredFacts& stored, const RefreshPixels& pixels) {
    write_refresh_thumb(app, item.lr_id, pixels);
    auto guard = app.db.writer.lock();
    stamp_thumb_version(guard.conn(), item.lr_id, false, thumb_version_now());
    invalidate_display_cache(guard.conn(), app.thumbs_dir, app.hires_store, item.lr_id);
    // Left unstamped on a failure, so the next scan tries again rather than leaving the photo
    // out of the backlog.
    auto handed = guard.conn().execute(
        "UPDATE images SET analyzed_at = NULL, detector_attempts = 0 WHERE id = ?",
        {stored.image_id});
    return handed ? PixelRefresh::awaits_detector : PixelRefresh::not_done;
}

/// The detector run on the new pixels, its boxes and thumbnail stored and the species asked
/// for; without a detector the new pixels shown and left for its backlog. Not done when the
/// pixels cannot be had or the detector fails (what is stored stays).
PixelRefresh reanalyse_photo(const ServerState& state, const source_scan::RefreshItem& item,
                             const StoredFacts& stored, const std::filesystem::path& path,
                             PixelChange& change, std::optional<bool>& dxo_pending) {
    AppState& app = *state.app();
    inference::Detector detector = app.detector.get();
    auto pixels = load_refresh_pixels(state, path, change, dxo_pending);
    if (!pixels) return PixelRefresh::not_done;
    reframe_photo(app, item, stored, pixels->dxo_frame);
    // Without a detector a new analysis would only drop boxes: they stay for the backlog's.
    if (!detector) return show_new_pixels(app, item, stored, *pixels);

    const auto& rgba = pixels->rgba;
    auto found = inference::run_rtdetr_sync(detector, rgba, pixels->width, pixels->height);
    // A failed run would look like a photo without animals: keep what is stored.
    if (!found) return PixelRefresh::not_done;

    write_refresh_thumb(app, item.lr_id, *pixels);
    {
        std::unique_lock analysis(app.removal_gate);
        auto guard = app.db.writer.lock();
        (void)rerun_replace_detections(guard.conn(), stored.image_id, *found);
        stamp_thumb_version(guard.conn(), item.lr_id, false, thumb_version_now());
        invalidate_display_cache(guard.conn(), app.thumbs_dir, app.hires_store, item.lr_id);
    }
    const bool species_on = app.settings.get().bioclip_enabled;
    if (species_on && app.encoder.get())
        reclassify_image_from_rgba(state, item.lr_id, rgba, pixels->width, pixels->height,
                                   std::nullopt, 0.0, std::nullopt);
    return PixelRefresh::reanalysed;
}

/// The file's stamps stored, so that the next scan sees it unchanged.
void stamp_refreshed_file(AppState& app, const source_scan::RefreshItem& item,
                          const StoredFacts& stored, const PixelChange& change,
                          const std::optional<bool>& dxo_pending) {
    auto guard = app.db.writer.lock();
    const std::optional<std::string>& new_sig = change.new_sig;
    (void)guard.conn().execute(
        "UPDATE images SET file_mtime = ?, file_size = ?, file_ino = ?, file_birth_ns = ?, "
        "rel_dir = ?, sidecar_sig = ?, pixel_sig = ?, file_digest = COALESCE(?, file_digest) "
        "WHERE id = ?",
        {item.mtime, static_cast<std::int64_t>(item.size), static_cast<std::int64_t>(item.ino),
         item.birth_ns, item.rel_dir, item.sidecar_sig, new_sig ? db::Param(*new_sig) : db::Param(nullptr),
         change.digest ? db::Param(*change.digest) : db::Param(nullptr), stored.image_id});
    if (dxo_pending)
        (void)guard.conn().execute("UPDATE images SET dop_sig = ?, dxo_pending = ? WHERE id = ?",
                                   {item.dop_sig, *dxo_pending, stored.image_id});
}

RefreshOutcome refresh_photo_file(const ServerState& state, const source_scan::RefreshItem& item,
                                  bool force) {
    AppState* app = state.app();
    if (!app) return RefreshOutcome::NotDone;
    const std::filesystem::path path(item.path);
    auto found_sidecar = xmp::find_sidecar_path(path);
    if (!found_sidecar) {
        // Left for the next scan rather than read as if no photo owned the stem.
        stderr_line(fmt::format("[wrenlo] refresh sidecar {}: {}",
                                applog::escape_control(item.path),
                                applog::escape_control(found_sidecar.error().message)));
        return RefreshOutcome::NotDone;
    }
    const auto sidecar = std::move(*found_sidecar);

    auto stored = refresh_read_stored(*app, item.lr_id);
    if (!stored) return RefreshOutcome::NotDone;
    auto change = read_pixel_change(state, item, *stored, path, force);
    if (!change) return RefreshOutcome::NotDone;

    std::optional<image_source::PhotoMeta> file_meta;
    if (change->bytes) file_meta = image_source::metadata_from_bytes(*change->bytes, path);
    // Position: the sidecar's wins over the file's own.
    std::optional<std::pair<float, float>> position;
    if (file_meta) position = refresh_embedded_position(*file_meta);
    if (auto gps = xmp::read_gps(sidecar))
        position = std::pair{static_cast<float>(gps->latitude), static_cast<float>(gps->longitude)};
    const bool place_changed = place_changes(*app, item, *stored, position);
    // A file read again gives rating and label as an ingest takes them (another program may
    // have written them into the file); a sidecar change alone reads the sidecar.
    const auto signals = file_meta ? photo_cull_signals(path, *change->bytes, *file_meta)
                                   : xmp::read_rating_label_reject(sidecar);
    refresh_write_facts(*app, *stored, position, place_changed, signals);
    if (place_changed) refresh_geo_verdicts_for_photo(state, item.lr_id);

    std::optional<bool> dxo_pending;
    if (change->dxo) {
        dxo_pending = false;
        if (const auto* frame = std::get_if<Frame>(&*change->dxo)) dxo_pending = frame->pending;
    }
    std::optional<PixelRefresh> redone;
    if (change->pixels_changed) {
        redone = reanalyse_photo(state, item, *stored, path, *change, dxo_pending);
        if (redone == PixelRefresh::not_done) return RefreshOutcome::NotDone;
    }
    stamp_refreshed_file(*app, item, *stored, *change, dxo_pending);

    if (!redone) {
        state.send_ui(SpeciesIdentified{item.lr_id});
        return RefreshOutcome::Refreshed;
    }
    state.send_ui(ThumbnailUpdated{item.lr_id});
    return redone == PixelRefresh::reanalysed ? RefreshOutcome::Reanalysed
                                              : RefreshOutcome::Refreshed;
}

/// A photo not refreshed for a reason of its file, listed with the source's skipped photos.
void note_refresh_skip(const ServerState& state, const source_scan::RefreshItem& item,
                       std::string_view reason, std::string_view detail) {
    std::string catalog;
    if (AppState* app = state.app()) {
        db::ReadGuard reader = app->db.read_pool.lock();
        auto row = reader->execute("SELECT COALESCE(catalog, '') FROM images WHERE lr_id = ?",
                                   {item.lr_id});
        if (row && row->row_count() > 0) catalog = row->get_text(0, 0).value_or("");
    }
    record_skip_detail(state, catalog, item.lr_id, reason, "folder", item.path, detail);
}

} // namespace

RefreshOutcome refresh_known_photo_with(const ServerState& state,
                                        const source_scan::RefreshItem& item, bool force) {
    // Too large to read whole: the photo stays as it was.
    if (item.size > platform::whole_read_bound()) {
        note_refresh_skip(state, item, "too_large", raw_read::too_large_text(item.size));
        return RefreshOutcome::NotDone;
    }
    // A large file is read and decoded in its turn, held until its pixels are gone.
    const platform::LargeFileTurn turn = platform::LargeFileTurn::take(item.size);
    auto done = common::contained([&] { return refresh_photo_file(state, item, force); });
    if (done) return *done;
    note_refresh_skip(state, item,
                      done.error().code == Errc::too_large ? "too_large" : "decode_error",
                      done.error().message);
    return RefreshOutcome::NotDone;
}

} // namespace server
