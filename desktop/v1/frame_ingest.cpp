// One partner frame from its form to the stored photo: run, decode, catalog and identity,
// verdict, preparation under the writer, the common ingest, then the frame's records.
#include "desktop/v1/frame_ingest.hpp"

#include "core/applog/applog.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/havrel_link/frame_verdict.hpp"
#include "core/havrel_link/ids.hpp"
#include "core/image_source/jpeg_scan.hpp"
#include "core/inference/jpeg.hpp"
#include "core/journal/journal.hpp"
#include "core/source_scan/file_facts.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/v1/analysis_runs.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/frame_identity.hpp"
#include "desktop/v1/partner_links.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>

namespace server {

namespace {

bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Geometry counts only together with the edited flag: a frame sent with a crop but edited = false
// gets the default geometry. The box projection and the stored record both go through here, so
// they agree on which geometry a frame has.
havrel_link::Geometry frame_geometry_of(const FrameMeta& meta) {
    return meta.edited && meta.geometry ? *meta.geometry : havrel_link::Geometry{};
}

// Gives 0 for a missing row, a null revision and a failed query alike.
std::int64_t photo_rev(db::Connection& conn, std::string_view photo_id) {
    auto rows = conn.execute("SELECT COALESCE(rev, 0) FROM images WHERE lr_id = ?", {photo_id});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

// A frame without a basis passes. A given one must match an entry of FRAME_BASES exactly, letter
// case included, and the refusal lists the accepted values in the order of that array.
std::optional<Response> refuse_basis(const FrameMeta& meta) {
    if (!meta.basis) return std::nullopt;
    if (std::ranges::find(FRAME_BASES, std::string_view(*meta.basis)) != std::end(FRAME_BASES))
        return std::nullopt;
    nlohmann::json allowed = nlohmann::json::array();
    for (std::string_view basis : FRAME_BASES)
        allowed.push_back(basis);
    return api_error_details(400, "unknown_basis", "unknown frame basis",
                                 {{"allowed", std::move(allowed)}});
}

// The run must exist and tell its client to send frames.
std::optional<Response> refuse_run(const ServerState& state, AppState& app,
                                   const std::optional<std::string>& run_id) {
    // Frames may be sent outside any run.
    if (!run_id) return std::nullopt;
    // The lock ends with this function, so the writer is free again while the frame is decoded.
    auto writer = app.db.writer.lock();
    // Must come before the state is read, so that a run idle for too long is judged by its new
    // state and not by the old one.
    expire_idle_runs(*writer);
    auto row = writer->execute("SELECT state FROM api_runs WHERE id = ?", {*run_id});
    if (!row || row->row_count() == 0)
        return api_error(404, "run_not_found", "no run with this id");
    const EffectiveRun run = effective_run(state, row->get_text(0, 0).value_or(""));
    // The decision rests on the effective control, not on the stored state alone; both go into the
    // answer so that the client can tell what to do next.
    if (run.control != "run")
        return api_error_details(409, "run_not_active", "this run does not accept frames now",
                                     {{"control", run.control}, {"state", run.state}});
    return std::nullopt;
}

std::expected<inference::RgbaImage, Response> decode_frame(const std::string& image) {
    // Only a view of the form's bytes, so `image` must stay alive through the decoding.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    // A small file can declare an image of many gigabytes: its header decides first.
    if (auto dims = image_source::jpeg_frame_dims(bytes, 0)) {
        // Widened before the multiplication so that the product cannot wrap: 65535 x 65535, the
        // largest size a JPEG header can hold, is 4294836225 pixels, beyond a signed 32-bit
        // integer. When no dimensions are found, the decoder decides alone.
        const std::uint64_t pixels = std::uint64_t{dims->width} * dims->height;
        if (pixels > MAX_FRAME_PIXELS)
            return std::unexpected(api_error(
                422, "frame_undecodable",
                fmt::format("the frame declares {} x {} pixels, more than {} megapixels",
                            dims->width, dims->height, MAX_FRAME_PIXELS / 1'000'000)));
    }
    auto decoded = inference::decode_jpeg_bytes(bytes);
    if (!decoded)
        return std::unexpected(api_error(422, "frame_undecodable", decoded.error().message));
    return std::move(*decoded);
}

// What the row says about the last stored frame. Empty members mean a null or unreadable column; a
// photo without a row is an empty optional around the whole struct, and the verdict needs that
// difference.
struct KnownPhoto {
    std::optional<std::string> catalog;
    std::optional<std::uint64_t> hash;
    havrel_link::Geometry geometry;
};

std::optional<KnownPhoto> known_photo(db::Connection& conn, std::string_view photo_id) {
    auto row = conn.execute(
        "SELECT catalog, frame_phash, frame_geometry FROM images WHERE lr_id = ?", {photo_id});
    if (!row || row->row_count() == 0) return std::nullopt;
    KnownPhoto known;
    known.catalog = row->get_text(0, 0);
    // A stored text that is not a hash leaves the member empty instead of failing the lookup.
    if (auto text = row->get_text(0, 1)) known.hash = phash_parse(*text);
    if (auto text = row->get_text(0, 2))
        if (auto geometry = havrel_link::geometry_from_json(*text)) known.geometry = *geometry;
    return known;
}

// Stamps are kept per photo and kind, so a frame is compared only with a stamp of its own kind.
// Without a kind there is nothing to look up.
std::optional<std::string> stored_stamp(db::Connection& conn, std::string_view photo_id,
                                        const std::optional<std::string>& kind) {
    if (!kind) return std::nullopt;
    auto row = conn.execute("SELECT sig FROM image_render_sigs WHERE lr_id = ? AND kind = ?",
                            {photo_id, *kind});
    if (!row || row->row_count() == 0) return std::nullopt;
    return row->get_text(0, 0);
}

// The session of the photo the ingest is about to store: its own when known, a new "havrel"
// one otherwise. Nothing when neither can be had.
std::optional<std::int64_t> frame_session(db::Connection& conn, std::string_view photo_id,
                                          std::string_view catalog, bool known) {
    if (known) {
        auto row = conn.execute("SELECT session_id FROM images WHERE lr_id = ?", {photo_id});
        if (!row || row->row_count() == 0) return std::nullopt;
        // May be empty for a known photo too, when its row has no session.
        return row->get_int64(0, 0);
    }
    // RETURNING names this writer's own row; the largest id may be another writer's.
    auto made = conn.execute("INSERT INTO sessions (catalog, source, image_count) VALUES (?, "
                             "'havrel', 0) RETURNING id",
                             {catalog});
    if (!made || made->row_count() == 0) return std::nullopt;
    return made->get_int64(0, 0);
}

// Takes the pixels by value so that the buffer can be moved into the frame, not copied. Whoever
// calls it must have finished with the pixels, or have taken size and hash from them first.
AcquiredFrame acquired_frame(inference::RgbaImage pixels, const FrameMetadata& metadata) {
    AcquiredFrame frame;
    frame.meta.captured_at = metadata.captured_at;
    // Coordinates arrive as doubles and are narrowed to float, the type the common ingest holds
    // them in. An absent one stays absent and does not become 0.
    if (metadata.lat) frame.meta.lat = static_cast<float>(*metadata.lat);
    if (metadata.lon) frame.meta.lon = static_cast<float>(*metadata.lon);
    frame.meta.camera_make = metadata.camera_make;
    frame.meta.camera_model = metadata.camera_model;
    frame.meta.lens = metadata.lens;
    frame.meta.rating = metadata.rating;
    frame.meta.color_label = metadata.color_label;
    // Rating and color label are set both in the metadata and on the frame itself; a change to one
    // place must be made in the other.
    frame.rating = metadata.rating;
    frame.color_label = metadata.color_label;
    frame.width = pixels.width;
    frame.height = pixels.height;
    frame.rgba = std::move(pixels.pixels);
    frame.dump_origin.how = "partner frame";
    return frame;
}

IngestIdentity frame_identity(const FrameMeta& meta) {
    IngestIdentity identity;
    // Only a folder photo's master is its file here; other hosts keep their files themselves.
    if (meta.host.kind == havrel_link::HostKind::folder && non_empty(meta.master.path))
        identity.path = meta.master.path;
    // Unlike the path, these numbers are passed on for hosts of every kind, as the partner
    // reported them.
    identity.file_size = meta.master.size;
    identity.file_mtime = meta.master.mtime;
    identity.file_ino = meta.master.ino;
    // The birth time goes with the number: taken from the file only while it has that number.
    if (identity.path && meta.master.ino) {
        // If the partner reports inode 812 but the path now leads to inode 900, the file was
        // replaced, and its birth time would describe another file. The member then stays empty,
        // as it does when the file cannot be read.
        const auto now = source_scan::file_stat(*identity.path);
        if (now && std::int64_t(now->ino) == *meta.master.ino)
            identity.file_birth_ns = now->birth_ns;
    }
    return identity;
}

} // namespace

// Works in two steps. The render stamp and the external reference are written for every frame that
// gets here; the frame columns on the photo's row only when the frame was analysed. The caller
// holds the writer, and the row must exist for the last update to have an effect.
void record_frame_facts(db::Connection& conn, std::string_view photo_id, const FrameMeta& meta,
                        std::uint32_t width, std::uint32_t height, std::uint64_t hash,
                        bool analysed) {
    // Delete and insert together leave one row per photo and kind, which is what `stored_stamp`
    // reads back. A kind without a stamp, or a stamp without a kind, changes nothing.
    if (meta.render_sig_kind && meta.render_sig) {
        (void)conn.execute("DELETE FROM image_render_sigs WHERE lr_id = ? AND kind = ?",
                           {photo_id, *meta.render_sig_kind});
        (void)conn.execute("INSERT INTO image_render_sigs (lr_id, kind, sig) VALUES (?, ?, ?)",
                           {photo_id, *meta.render_sig_kind, *meta.render_sig});
    }
    if (non_empty(meta.havrel_ref))
        (void)set_external_ref(conn, photo_id, havrel_app(), *meta.havrel_ref);
    // The columns below describe the frame the analysis last used. If a passed-over frame wrote
    // its hash here, later frames would be compared with a picture that was never analysed.
    if (!analysed) return;
    // Only the file name is kept: "/photos/2024/a.jpg" gives "a.jpg". Without a path the column is
    // set to null.
    std::optional<std::string> master_name;
    if (non_empty(meta.master.path))
        master_name = std::string(havrel_link::last_component(*meta.master.path));
    (void)conn.execute(
        "UPDATE images SET frame_basis = ?, frame_edited = ?, frame_w = ?, frame_h = ?, "
        "frame_geometry = ?, frame_phash = ?, master_w = ?, master_h = ?, master_name = ? "
        "WHERE lr_id = ?",
        {meta.basis, meta.edited, width, height,
         havrel_link::geometry_json(frame_geometry_of(meta)), phash_text(hash), meta.master.width,
         meta.master.height, master_name, photo_id});
}

// The writer is locked in separate stretches: for the run check, for identity and verdict, and for
// the final records. Decoding and analysis run between them without this function holding it, so
// what the first stretches read may have changed by the last one.
Response ingest_api_frame(const ServerState& state, const std::string& image, FrameMeta meta,
                          const std::optional<std::string>& path_id) {
    // Replaces any photo id in the form, so the address of the request decides.
    if (path_id) meta.photo_id = *path_id;
    if (auto refusal = refuse_basis(meta)) return std::move(*refusal);
    AppState* app = state.app();
    if (!app) return database_not_open();
    // Asked before decoding, so that a paused or ended run costs no decoding work for each frame
    // its client still sends.
    if (auto refusal = refuse_run(state, *app, meta.run_id)) return std::move(*refusal);

    auto pixels = decode_frame(image);
    if (!pixels) return std::move(pixels.error());
    // Copied out now because the pixels are moved into the ingest later, while the size is still
    // needed for the records.
    const std::uint32_t width = pixels->width;
    const std::uint32_t height = pixels->height;
    // Only the longer side counts: a 3000 x 200 frame is judged by 3000.
    if (std::max(width, height) < MIN_FRAME_LONG_EDGE)
        return api_error_details(
            422, "frame_too_small", "the frame is below the recognition size",
            {{"height", height}, {"minLongEdge", MIN_FRAME_LONG_EDGE}, {"width", width}});
    // Computed before the writer is taken, and while the pixels are still here; the verdict and
    // the stored record use this same value.
    const std::uint64_t hash = havrel_link::dhash(pixels->pixels, width, height);

    // Declared outside the locked block because the ingest and the final answer need them after
    // the lock is gone.
    std::string photo_id;
    std::string catalog;
    bool created = false;
    std::optional<std::int64_t> session;
    {
        auto writer = app->db.writer.lock();
        auto found = frame_catalog(*writer, meta);
        if (!found) return std::move(found.error());
        catalog = found->name;
        auto id = frame_photo_id(*writer, meta, found->kind, found->path);
        if (!id) return std::move(id.error());
        photo_id = std::move(*id);

        const std::optional<KnownPhoto> known = known_photo(*writer, photo_id);
        // A photo stored without a catalog raises no conflict, and a havrel host is exempt, so its
        // frames may reach a photo that is filed under another catalog.
        if (known && known->catalog && *known->catalog != catalog &&
            meta.host.kind != havrel_link::HostKind::havrel)
            return api_error_details(409, "photo_in_another_catalog",
                                         "this photo belongs to another catalog",
                                         {{"catalog", *known->catalog}, {"photoId", photo_id}});
        const auto stamp = stored_stamp(*writer, photo_id, meta.render_sig_kind);
        // Weighs whether the photo exists, its stored stamp against the new one, its stored hash
        // against the new one, and the partner's force flag. The stamp and the hash are missing
        // for a new photo.
        const havrel_link::FrameVerdict verdict =
            havrel_link::frame_verdict(known.has_value(), stamp, meta.render_sig,
                                       known ? known->hash : std::nullopt, hash, meta.force);
        if (verdict != havrel_link::FrameVerdict::analyse) {
            // The new stamp and reference are still saved, so the next frame with this stamp is
            // compared with an up-to-date value. The false keeps the analysed frame's columns as
            // they are.
            record_frame_facts(*writer, photo_id, meta, width, height, hash, false);
            // A run whose frames are all passed over is touched like one whose frames are
            // analysed.
            touch_run(*writer, meta.run_id);
            return Response::json(
                200, nlohmann::json{{"analysed", false},
                                    {"control", "run"},
                                    {"created", false},
                                    {"photoId", photo_id},
                                    {"rev", photo_rev(*writer, photo_id)},
                                    {"verdict", havrel_link::frame_verdict_text(verdict)}}
                         .dump());
        }

        // Checked after the verdict on purpose of order: a frame that needs no analysis is
        // answered 200 even while the models are still loading, and only one that needs them gets
        // 503.
        const bool detector_loaded =
            app->detector.with([](const std::shared_ptr<inference::DetectorSession>& detector) {
                return detector != nullptr;
            });
        if (!detector_loaded)
            return api_error(503, "models_not_ready", "Wrenlo's models are not loaded yet");
        if (known) {
            // The boxes kept from earlier are moved from the old geometry to the new one, and the
            // column is written only when that succeeds. Box positions and stored geometry thus
            // change together; if the geometry is the same, neither is touched.
            const havrel_link::Geometry to = frame_geometry_of(meta);
            // The stored geometry follows the boxes at once: a frame that ends unanalysed must
            // not leave the next one projecting the same boxes again.
            if (to != known->geometry &&
                server::reproject_preserved_boxes(*writer, photo_id, known->geometry, to))
                (void)writer->execute("UPDATE images SET frame_geometry = ? WHERE lr_id = ?",
                                      {havrel_link::geometry_json(to), photo_id});
        }
        created = !known;
        // Made under the same lock as the lookup above, so `known` still holds when it decides
        // between the photo's own session and a new one.
        session = frame_session(*writer, photo_id, catalog, known.has_value());
    }

    // A readable name for the ingest: the master's path when there is one, else the photo id.
    const std::string label = non_empty(meta.master.path) ? *meta.master.path : photo_id;
    // A known photo keeps its row when the ingest passes the frame over: the skip says so.
    std::optional<std::string_view> skipped;
    try {
        // The pixels and the form's metadata are handed over here; `pixels` must not be used after
        // this call. A missing session is passed as 0.
        skipped = ingest_frame(state, catalog, session.value_or(0), photo_id,
                               acquired_frame(std::move(*pixels), meta.metadata),
                               frame_identity(meta), MIN_FRAME_LONG_EDGE, label, 0, "preview");
    } catch (const std::exception& e) {
        // The id can come straight from the partner, so its control characters are escaped before
        // it enters a log line.
        applog::durable(fmt::format("[analysis] partner frame {}: {}",
                                    applog::escape_control(photo_id), e.what()));
    } catch (...) {
        applog::durable(fmt::format("[analysis] partner frame {}: unexpected failure",
                                    applog::escape_control(photo_id)));
    }

    std::int64_t rev = 0;
    {
        auto writer = app->db.writer.lock();
        auto stored = writer->execute("SELECT 1 FROM images WHERE lr_id = ?", {photo_id});
        // A skip is refused even though a known photo has a row; for a new photo, a missing row
        // shows that nothing was stored. Neither case writes frame records or a journal entry.
        if (skipped || !stored || stored->row_count() == 0)
            return api_error(422, "not_analysed", "the frame was skipped by the analysis");
        // Has to follow the ingest: the frame columns are set by an update, and the row of a new
        // photo exists only once the ingest has stored it.
        record_frame_facts(*writer, photo_id, meta, width, height, hash, true);
        touch_run(*writer, meta.run_id);
        (void)journal::record_change(*writer, photo_id, journal::analysis_done);
        // Read after the records and the journal entry, under the same lock, so the client gets
        // the revision as it stands once this frame's own writes are done.
        rev = photo_rev(*writer, photo_id);
    }
    // Sent after the block above has released the writer, so a listener that reads the library at
    // once does not wait for this request.
    state.send_ui(DataChanged{});
    return Response::json(202, nlohmann::json{{"analysed", true},
                                              {"catalog", catalog},
                                              {"control", "run"},
                                              {"created", created},
                                              {"photoId", photo_id},
                                              {"rev", rev},
                                              {"verdict", "analyse"}}
                                   .dump());
}

Result<Response> post_frame(ServerState& state, const Request& request) {
    auto parts = read_frame_form(request);
    if (!parts) return std::move(parts.error());
    // Without an id in the address, the photo id comes from the form, or is derived from its host
    // data.
    return ingest_api_frame(state, parts->image, std::move(parts->meta), std::nullopt);
}

Result<Response> put_frame(ServerState& state, const Request& request) {
    // Copied into a string of its own, which is then handed on as the id that overrides the
    // form's.
    const std::string id(request.param("id").value_or(""));
    auto parts = read_frame_form(request);
    if (!parts) return std::move(parts.error());
    return ingest_api_frame(state, parts->image, std::move(parts->meta), id);
}

} // namespace server
