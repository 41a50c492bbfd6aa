// Ingest of one photo file.
#include "desktop/ingest/ingest_one.hpp"

#include "core/applog/applog.hpp"
#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/platform/large_file_turn.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/ratings.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/ingest/dop_stat.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/ingest/photo_cull_signals.hpp"
#include "desktop/ingest/returning_photo.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/ingest/stem_rejects.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/thumbnails/dxo_lookup.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace server {
namespace {

/// The class of a read error from its text: the reader's messages end with the system's text.
source_health::IoClass ingest_read_error_class(std::string_view message) {
    auto ends = [&](int err) {
        const std::string_view text = std::strerror(err);
        return message.size() >= text.size() && message.substr(message.size() - text.size()) == text;
    };
    if (ends(ENOENT) || ends(ENOTDIR)) return source_health::IoClass::not_found;
    if (ends(EACCES) || ends(EPERM)) return source_health::IoClass::permission_denied;
    return source_health::IoClass::other;
}

/// The photo of another catalog that holds the lr_id.
struct IdHolder {
    std::string catalog;
    std::string path;
    std::string digest; ///< its stored file digest ("" when none)
};

/// What the read pool holds under the photo's lr_id before its file is read.
struct IngestStoredId {
    /// The lr_id stored under another catalog.
    std::optional<IdHolder> collision;
    /// No row holds the lr_id (false when the read failed).
    bool absent = false;
};

IngestStoredId ingest_stored_id(const ServerState& state, std::string_view lr_id,
                                std::string_view catalog) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    // On the read pool: every photo of a run asks it, and holding the writer for it made each
    // worker queue behind whole group commits before its file was read. The pool sees every
    // committed row the writer would, and the photo's own rows come later either way.
    db::ReadGuard reader = app->db.read_pool.lock();
    // Asked for every photo of a run: kept prepared. lr_id is unique: one row at most.
    auto rows = reader->execute_kept(
        "SELECT COALESCE(catalog,''), COALESCE(lr_path,''), COALESCE(catalog,'') <> ?, "
        "COALESCE(file_digest,'') FROM images WHERE lr_id = ? LIMIT 1",
        {catalog, lr_id});
    if (!rows) return {};
    if (rows->row_count() == 0) return IngestStoredId{std::nullopt, true};
    if (!rows->get_bool(0, 2).value_or(false)) return {};
    return IngestStoredId{IdHolder{rows->get_text(0, 0).value_or(""),
                                   rows->get_text(0, 1).value_or(""),
                                   rows->get_text(0, 3).value_or("")},
                          false};
}

bool skip_rejected_on(const ServerState& state) {
    AppState* app = state.app();
    return app != nullptr &&
           app->settings.with([](const ServerSettings& s) { return s.skip_rejected; });
}

/// What the store keeps of the file read for `item`: its facts as the walk gave them, its
/// companions' signatures and its digests.
IngestIdentity file_identity(const source_scan::IngestItem& item,
                             const std::filesystem::path& sidecar,
                             const std::vector<std::uint8_t>& bytes, bool stem_sidecar) {
    std::optional<source_scan::CompanionStat> sidecar_stat;
    if (auto st = source_scan::file_stat_quick(sidecar))
        sidecar_stat = source_scan::CompanionStat{st->mtime, st->size};
    IngestIdentity identity;
    identity.file_mtime = item.mtime;
    identity.file_size = static_cast<std::int64_t>(item.size);
    identity.file_ino = static_cast<std::int64_t>(item.ino);
    identity.file_birth_ns = item.birth_ns;
    if (!item.mount_top.empty()) identity.file_mount_top = item.mount_top;
    identity.rel_dir = item.rel_dir;
    identity.path = item.path;
    identity.sidecar_sig = source_scan::sidecar_sig_of(sidecar_stat);
    pixel_sig::Digests digests = pixel_sig::digests(bytes);
    identity.pixel_sig = std::move(digests.pixel_sig);
    identity.file_digest = std::move(digests.file_digest);
    identity.dop_sig = source_scan::sidecar_sig_of(dop_stat(std::filesystem::path(item.path)));
    identity.stem_sidecar = stem_sidecar;
    return identity;
}

} // namespace

IngestOutcome ingest_one(const ServerState& state, std::string_view catalog,
                         std::int64_t session_id, const source_scan::IngestItem& item,
                         std::string_view kind, ingest_breaker::IngestBreaker& breaker,
                         const PhotosElsewhere* elsewhere,
                         std::optional<source::SourceKind> source_row) {
    auto skip = [&](std::string_view reason, std::optional<std::string_view> detail) {
        record_skip_detail(state, catalog, item.lr_id, reason, kind, item.path, detail);
        return IngestOutcome{std::string(reason), false};
    };

    const IngestStoredId stored_id = ingest_stored_id(state, item.lr_id, catalog);
    auto collision_skip = [&] {
        const IdHolder& other = *stored_id.collision;
        stderr_line(fmt::format("[wrenlo] source ingest {}: lr_id {} already held by {:?} ({})",
                                applog::escape_control(item.path),
                                applog::escape_control(item.lr_id), other.catalog,
                                applog::escape_control(other.path)));
        return skip("id_collision", fmt::format("{} already belongs to source \"{}\" ({})",
                                                item.lr_id, other.catalog, other.path));
    };
    // The holder may be this very file moved back from another folder source (a move undone
    // keeps the file's number and times): the file is read only when the holder's file is gone.
    std::optional<database::DigestPhoto> holder;
    if (const auto& other = stored_id.collision) {
        if (kind == "folder") holder = gone_holder(elsewhere, item.lr_id, other->digest);
        if (!holder) return collision_skip();
    }

    const std::filesystem::path path(item.path);
    auto found_sidecar = xmp::find_sidecar_path(path);
    if (!found_sidecar) {
        // Never read as if no photo owned the stem: the next scan tries the photo again.
        const std::string& error = found_sidecar.error().message;
        stderr_line(fmt::format("[wrenlo] source ingest sidecar {}: {}",
                                applog::escape_control(item.path), applog::escape_control(error)));
        return skip("store_error", error);
    }
    const std::filesystem::path sidecar = std::move(*found_sidecar);
    const bool stem_sidecar = sidecar == std::filesystem::path(path).replace_extension("xmp");
    if (xmp::read_rating_label_reject(sidecar).reject && skip_rejected_on(state)) {
        if (stem_sidecar) remember_stem_reject(state, catalog, item.lr_id, item.path);
        return skip("rejected", std::nullopt);
    }

    const auto acquire_start = std::chrono::steady_clock::now();
    // A large file is read, decoded and stored in its turn: its pixels are gone at the return.
    const platform::LargeFileTurn turn = platform::LargeFileTurn::take(item.size);
    auto read = raw_read::read_for_analysis(path);
    // Too large for memory: a fact of that file, not a sign of a failing source.
    if (!read && read.error().code == Errc::too_large)
        return skip("too_large", read.error().message);
    if (!read) {
        const std::string& error = read.error().message;
        stderr_line(fmt::format("[wrenlo] source ingest read {}: {}",
                                applog::escape_control(item.path), applog::escape_control(error)));
        IngestOutcome outcome = skip("read_error", error);
        if (auto trip = breaker.record_failure(ingest_read_error_class(error), error)) {
            applog::durable(fmt::format(
                "INGEST BREAKER — {} échecs de lecture consécutifs sur {:?} ({}). La source est "
                "en panne, pas les fichiers.",
                trip->count, catalog, applog::escape_control(error)));
            halt_batch(state, trip->halted_value(),
                       "L'analyse s'arrête au lieu de dérouler des milliers d'échecs identiques : "
                       "c'est la source qui ne répond plus, pas les photos qui sont abîmées.");
        }
        return outcome;
    }
    breaker.record_success();
    const std::vector<std::uint8_t>& bytes = read->bytes;

    image_source::PhotoMeta meta = image_source::metadata_from_bytes(bytes, path);
    const xmp::CullSignals cull = photo_cull_signals(path, bytes, meta);
    if (cull.reject && skip_rejected_on(state)) {
        return skip("rejected", std::nullopt);
    }

    AcquiredFrame frame;
    std::optional<DxoFrame> dxo;
    bool provisional = false;
    DxoLookup found = dxo_lookup(state, path, true);
    if (auto* rendering = std::get_if<Frame>(&found); rendering && !rendering->rgba.empty()) {
        frame.rgba = std::move(rendering->rgba);
        frame.width = rendering->rgba_width;
        frame.height = rendering->rgba_height;
        dxo = DxoFrame{rendering->uuid, rendering->preview_sig, rendering->geometry,
                       rendering->frame_width, rendering->frame_height, rendering->pending};
        // A rendering made from PhotoLab's small thumbnail is accepted from a smaller size.
        provisional = rendering->from_thumbnail;
    } else {
        auto decoded = image_source::decode_image_bytes(bytes, path);
        if (!decoded) {
            const std::string error = decoded.error().text();
            stderr_line(fmt::format("[wrenlo] source ingest decode {}: {}",
                                    applog::escape_control(item.path),
                                    applog::escape_control(error)));
            IngestOutcome outcome =
                skip(decoded.error().kind == image_source::DecodeError::Kind::NoComposite
                         ? "no_composite"
                         : "decode_error",
                     error);
            outcome.undecodable = true;
            return outcome;
        }
        frame.rgba = std::move(decoded->rgba);
        frame.width = decoded->width;
        frame.height = decoded->height;
    }
    const auto acquire_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              acquire_start)
            .count());

    if (auto position = xmp::read_gps(sidecar)) {
        meta.lat = static_cast<float>(position->latitude);
        meta.lon = static_cast<float>(position->longitude);
    }
    IngestIdentity identity = file_identity(item, sidecar, bytes, stem_sidecar);
    const bool from_dxo = dxo.has_value();
    identity.dxo = std::move(dxo);
    identity.absent_when_read = stored_id.absent;
    identity.source_row = source_row;

    frame.meta = std::move(meta);
    frame.color_label = cull.label;
    if (cull.has_rating) frame.rating = cull.rating;
    if (holder) {
        if (*identity.file_digest == holder->digest &&
            ingest_gone_photo(state, catalog, item, *holder, *identity.file_digest))
            return IngestOutcome{};
        return collision_skip();
    }
    // A folder photo kept aside by an earlier scan, or gone from another folder source, whose
    // bytes are back comes back itself (never in place of a stored photo read again); folder
    // scans alone keep photos aside.
    if (stored_id.absent && kind == "folder" &&
        ingest_returning_by_digest(state, catalog, item, *identity.file_digest, frame, elsewhere))
        return IngestOutcome{};
    const std::uint32_t min_side = from_dxo && provisional ? 500 : 800;
    IngestOutcome outcome;
    if (auto reason = ingest_frame(state, catalog, session_id, item.lr_id, std::move(frame),
                                   std::move(identity), min_side, item.rel_dir, acquire_ms,
                                   std::nullopt, {}))
        outcome.skipped = std::string(*reason);
    else
        forget_stem_reject(state, item.path);
    return outcome;
}

} // namespace server
