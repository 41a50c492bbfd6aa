// File targets of photos, the replay of photos whose file write failed, and the backlog pass.
#include "desktop/metadata/file_sync.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/image_source/decode.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/photo_lineages.hpp"
#include "core/platform/path_text.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/stem_batch.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/metadata/file_sync_hold.hpp"
#include "desktop/metadata/meta_target.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace server {

namespace {

/// (catalog, lr_path, kind) of the photo; empty texts when unknown or unreadable.
struct FileSyncPhoto {
    std::string catalog, path, kind;
};

FileSyncPhoto file_sync_photo(AppState& app, std::string_view lr_id) {
    FileSyncPhoto photo;
    auto writer = app.db.writer.lock();
    // The left join keeps a photo whose catalog has no row of its own; its kind then reads
    // "lightroom". An empty kind therefore means an unknown photo or a failed query.
    auto rows = writer->execute(
        "SELECT COALESCE(i.catalog, ''), COALESCE(i.lr_path, ''), COALESCE(c.kind, 'lightroom') "
        "FROM images i LEFT JOIN catalogs c ON c.name = i.catalog WHERE i.lr_id = ?",
        {lr_id});
    if (!rows || rows->row_count() == 0) return photo;
    photo.catalog = rows->get_text(0, 0).value_or("");
    photo.path = rows->get_text(0, 1).value_or("");
    photo.kind = rows->get_text(0, 2).value_or("");
    return photo;
}

// `fallback` serves only an unknown photo or a failed query. A known photo without a catalog row
// already gets "lightroom" from the query.
std::string file_sync_kind_of(AppState& app, std::string_view lr_id, std::string_view fallback) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT COALESCE(c.kind, 'lightroom') FROM images i LEFT JOIN "
                                "catalogs c ON c.name = i.catalog WHERE i.lr_id = ?",
                                {lr_id});
    if (!rows || rows->row_count() == 0) return std::string(fallback);
    return rows->get_text(0, 0).value_or(std::string(fallback));
}

bool file_sync_path_exists(const std::string& path) {
    struct ::stat meta {};
    return !path.empty() && ::stat(path.c_str(), &meta) == 0; // follows links
}

// The switch for automatic file writes. file_target turns a file target into none when it is off;
// Lightroom targets do not depend on it.
bool file_sync_auto(AppState& app) {
    return app.settings.with([](const ServerSettings& s) { return s.auto_write_keywords; });
}

/// Of the lineages under `root` the packet holds, those still among `held`: with hierarchical
/// keywords off a replay takes off what the photo no longer has, as the batch's removals would,
/// and adds nothing.
std::optional<std::vector<xmp::Lineage>> lineages_still_held(std::string_view packet,
                                                             const std::vector<xmp::Lineage>& held,
                                                             std::string_view root) {
    std::vector<std::string> present;
    // The separator belongs to the prefix so that only whole levels match: with root "Birds",
    // "Birds|Heron" is ours but "Birdsong|Heron" is not.
    const std::string prefix = std::string(root) + "|";
    // An empty root matches nothing, so without a root the result is nothing and the file stays as
    // it is.
    for (const std::string& path : xmp::hierarchical_paths_in_packet(packet))
        if (!root.empty() && (path == root || path.starts_with(prefix)))
            present.push_back(common::lower_unicode(path));
    if (present.empty()) return std::nullopt; // nothing of ours to take off
    // From here on an empty list has its own meaning: the file holds lineages of ours and none is
    // to stay. Nothing, as returned above, means leave the file alone.
    std::vector<xmp::Lineage> kept;
    // If the packet holds "Birds|Heron" and "Birds|Tern" and the photo now has Heron and Gull,
    // only Heron is kept: the rewrite takes Tern off and Gull is not added. Case is ignored.
    for (const xmp::Lineage& lineage : held)
        if (std::ranges::find(present, common::lower_unicode(xmp::leaf_path(lineage))) !=
            present.end())
            kept.push_back(lineage);
    return kept;
}

/// Rewrites the lineages the database holds for the photo into its file (with `hierarchical`
/// off, only takes off the lineages it no longer holds); a failure marks the photo pending.
void file_sync_rewrite_lineages(const ServerState& state, AppState& app, std::string_view lr_id,
                                const std::string& path, bool hierarchical) {
    const std::string kind = file_sync_kind_of(app, lr_id, "lightroom");
    const std::optional<MetaTarget> target = meta_target(state, path, kind);
    // Without lineages to add, a file that cannot be written is left to the metadata route.
    if (!hierarchical && (!target || target->unresolved)) return;
    // Without a target the photo is marked pending only when its file is missing, since the file
    // may come back. Otherwise there is nothing to retry.
    if (!target) {
        if (meta_file_missing(state, path, kind)) mark_file_sync_pending(state, lr_id);
        return;
    }
    // A target that cannot be settled yet is not written on a guess: the reason is logged and the
    // photo stays pending for a later replay.
    if (target->unresolved) {
        std::fprintf(stderr, "[wrenlo] keyword lineages %s: left for later: %s\n",
                     applog::escape_control(path).c_str(), target->unresolved->c_str());
        mark_file_sync_pending(state, lr_id);
        return;
    }
    // Both settings are copied out in one call, so root and detail belong to the same state of the
    // settings.
    const auto [root, detail_text] = app.settings.with([](const ServerSettings& s) {
        return std::pair{s.keyword_root_node, s.keyword_detail};
    });
    const std::string spec = keyword_lang(state);
    const keywords::KeywordDetail detail = keywords::KeywordDetail::from_setting(detail_text);
    std::vector<xmp::Lineage> lineages;
    {
        // The writer is locked before the taxonomy. Code that holds both must keep this order, or
        // two threads could block each other. Both are released at the end of the block, before
        // the file is touched.
        auto writer = app.db.writer.lock();
        std::lock_guard tax_lock(app.taxonomy_mutex);
        const taxonomy::TaxonomyDb* tax = app.taxonomy ? &*app.taxonomy : nullptr;
        db::Connection& conn = writer.conn();
        auto rows = conn.execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
        std::optional<std::int64_t> image_id;
        if (rows && rows->row_count() > 0) image_id = rows->get_int64(0, 0);
        if (image_id) {
            std::vector<keywords::KeywordPath> thesaurus;
            std::vector<keywords::Lineage> written;
            // These kinds also get the thesaurus paths, read together with the written keywords;
            // the remaining kinds get the written lineages alone.
            if (is_lightroom_kind(kind) || kind == "folder" || kind == "independent" ||
                kind == "havrel") {
                auto both = keywords::written_keywords_with_thesaurus(conn, *image_id, tax, spec,
                                                                      detail, false);
                written = std::move(both.first);
                thesaurus = std::move(both.second);
            } else {
                written = keywords::written_lineages(conn, *image_id, tax, spec, detail);
            }
            // The root is put on the written lineages only; the thesaurus paths are appended as
            // they come.
            for (const keywords::Lineage& lineage : written)
                lineages.push_back(keywords::with_root(lineage, root));
            lineages.insert(lineages.end(), thesaurus.begin(), thesaurus.end());
        }
    }
    // Logging and marking are separate: log_file_sync_failure decides whether the failure is
    // printed, but the photo is marked pending either way.
    auto fail = [&](const std::string& message) {
        if (log_file_sync_failure(path))
            std::fprintf(stderr, "[wrenlo] resync lignées %s: %s\n", path.c_str(), message.c_str());
        mark_file_sync_pending(state, lr_id);
    };
    // Held from the read to the restamp so that no other writer's change is undone.
    PhotoWriteLock photo_lock{std::string(lr_id)};
    auto held = target->packet();
    if (!held) return fail(held.error().message); // another program's metadata: left alone
    // A file without metadata starts from an empty packet, so the same update serves first writes
    // and rewrites.
    const std::string packet = held->value_or(xmp::empty_packet());
    if (!hierarchical) {
        // This must run on the packet read under the photo lock, since what may stay depends on
        // what the file holds now.
        auto kept = lineages_still_held(packet, lineages, root);
        if (!kept) return;
        lineages = std::move(*kept);
    }
    const std::string updated = xmp::set_lineages_in_packet(packet, lineages, root);
    // An unchanged packet is not written, so a replay with nothing new leaves the file untouched
    // and counts as no failure.
    if (updated == packet) return;
    // Both ways go through the own-write restamp; they differ in whether the sidecar or the image
    // itself is written.
    auto written = target->kind == MetaTarget::Kind::Sidecar
                       ? restamp_sidecar_after_own_write(state, lr_id, target->path, *target, updated)
                       : restamp_after_own_write(state, lr_id, target->path, *target, updated);
    if (!written) fail(written.error().message);
}

} // namespace

std::string_view file_target_text(FileTargetKind kind) {
    switch (kind) {
    case FileTargetKind::sidecar: return "sidecar";
    case FileTargetKind::image: return "image";
    case FileTargetKind::lightroom: return "lightroom";
    case FileTargetKind::none: return "none";
    }
    // Reached only by a value outside the enumerators; each named kind returns above.
    return "none";
}

// Tells where the photo's metadata would go, whatever the automatic switch says; file_target adds
// that switch. `available` tells whether the target can be reached now.
FileTarget file_target_any(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return {FileTargetKind::lightroom, true};
    const FileSyncPhoto photo = file_sync_photo(*app, lr_id);
    if (photo.kind == "apple" || photo.kind == "lrcloud" || photo.kind == "google")
        return {FileTargetKind::none, false};
    if (is_lightroom_kind(photo.kind)) {
        // Without a catalog name there is nothing to compare with the open catalog, so the target
        // counts as available without asking for a connection.
        if (photo.catalog.empty()) return {FileTargetKind::lightroom, true};
        // Lightroom can take the write only when it is connected and has the photo's own catalog
        // open. With catalog "A" open, a photo of "B" is unavailable and file_sync_outcome reports
        // "pending".
        const std::optional<std::string> open = app->lr_open_catalog.get();
        return {FileTargetKind::lightroom,
                lr_is_connected(state) && open && *open == photo.catalog};
    }
    const std::optional<MetaTarget> target = meta_destination(state, photo.path, photo.kind);
    if (!target) return {FileTargetKind::none, false};
    // The photo's own path is tested, not the sidecar's: a sidecar not yet created does not make
    // the target unavailable, a missing photo does.
    const bool exists = file_sync_path_exists(photo.path);
    return {target->kind == MetaTarget::Kind::Sidecar ? FileTargetKind::sidecar
                                                      : FileTargetKind::image,
            exists};
}

FileTarget file_target(const ServerState& state, std::string_view lr_id) {
    const FileTarget any = file_target_any(state, lr_id);
    // Returned before the switch is tested, so turning automatic file writes off does not hold
    // back Lightroom targets.
    if (any.kind == FileTargetKind::lightroom) return any;
    AppState* app = state.app();
    if (app == nullptr || !file_sync_auto(*app)) return {FileTargetKind::none, false};
    return any;
}

// More than a report: for a pending photo whose file can be reached it replays the write at once
// and returns the status after it.
nlohmann::json file_sync_outcome(const ServerState& state, std::string_view lr_id) {
    const FileTarget target = file_target(state, lr_id);
    std::string_view status = "none";
    switch (target.kind) {
    case FileTargetKind::lightroom: status = target.available ? "sent" : "pending"; break;
    case FileTargetKind::none: status = "none"; break;
    case FileTargetKind::sidecar:
    case FileTargetKind::image: {
        // Pending, available and not held leads to a replay. Pending but unavailable or held stays
        // "pending". Not pending reads as "written".
        const bool pending = file_sync_is_pending(state, lr_id);
        // A photo its batch is still writing is not written a second time here.
        if (pending && target.available && !file_sync_held(lr_id))
            status = resync_photo_files(state, lr_id) ? "written" : "pending";
        else
            status = pending ? "pending" : "written";
        break;
    }
    }
    nlohmann::json out{{"status", status}, {"target", file_target_text(target.kind)}};
    // A JPEG or PSD left unwritten only because its own switch is off says so, so that the
    // page can offer the switch; a write held by Manual mode is no such case.
    AppState* app = state.app();
    if (target.kind == FileTargetKind::none && app != nullptr && file_sync_auto(*app))
        if (auto kind = file_consent_needed(state, lr_id)) out["skipped"] = *kind;
    return out;
}

bool resync_photo_files(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    // The row goes only after a replay that reached the file: one that failed or threw keeps it.
    const bool reached = file_step_reached(state, lr_id, [&] {
        // Called inside the step, so a hook that throws is handled as a failed replay.
        if (resync_step_for_tests) resync_step_for_tests(lr_id);
        std::string path;
        {
            // The inner block releases the writer before the rewrite, which locks it again for its
            // own reading.
            auto writer = app->db.writer.lock();
            auto rows = writer->execute(
                "SELECT COALESCE(lr_path, '') FROM images WHERE lr_id = ?", {lr_id});
            if (rows && rows->row_count() > 0) path = rows->get_text(0, 0).value_or("");
        }
        file_sync_rewrite_lineages(
            state, *app, lr_id, path,
            app->settings.with([](const ServerSettings& s) { return s.auto_write_hierarchical; }));
        ServerState routing = state; // a handle: the routing takes it mutable
        route_metadata_with(routing, lr_id, false, nullptr);
    });
    if (reached) clear_file_sync_pending(state, lr_id);
    // The mark is read again rather than assumed gone: true means that nothing is left to replay,
    // even if the photo was marked again in the meantime.
    return !file_sync_is_pending(state, lr_id);
}

std::uint64_t run_file_sync_backlog(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::vector<std::string> ids;
    {
        auto writer = app->db.writer.lock();
        // The ids are copied out first, so the lock is not held during the file writes, and
        // clearing rows in the loop does not disturb the reading. Photos marked later wait for the
        // next pass.
        auto rows = writer->execute("SELECT DISTINCT lr_id FROM file_sync_pending");
        if (!rows) return 0;
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_text(r, 0)) ids.push_back(std::move(*id));
    }
    std::uint64_t replayed = 0;
    xmp::StemBatch folders; // each folder listed and its stems' owners asked once for the backlog
    // Declared after `folders`, so it is destroyed first and the batch outlives its scope.
    const xmp::StemBatchScope scope(folders);
    FileSyncLogOnce told; // a photo's failure is told once in the pass
    for (const std::string& lr_id : ids) {
        // The row is kept: if the batch's own write fails, a later pass can still replay the
        // photo.
        if (file_sync_held(lr_id)) continue; // its batch writes it
        const FileTarget target = file_target(state, lr_id);
        switch (target.kind) {
        // No file is to be written for these, so the row is dropped without a replay. This
        // includes photos whose target is none because automatic writing is off.
        case FileTargetKind::none:
        case FileTargetKind::lightroom: clear_file_sync_pending(state, lr_id); break;
        case FileTargetKind::sidecar:
        case FileTargetKind::image:
            // An unreachable file, for instance on an unmounted drive, keeps its row and is tried
            // again in the next pass. Only replays that leave no pending mark are counted.
            if (target.available && resync_photo_files(state, lr_id)) ++replayed;
            break;
        }
    }
    return replayed;
}

void run_file_sync_backlog_loop(const ServerState& state,
                                const std::function<bool(std::chrono::seconds)>& pause) {
    // The pause comes first, so the first pass starts one period after the call. A pause that
    // returns false ends the loop, which lets a caller bound the number of passes.
    while (pause(file_sync_backlog_period))
        file_sync_step([&]() -> Result<std::uint64_t> { return run_file_sync_backlog(state); });
}

void spawn_file_sync_backlog_task(const ServerState& state) {
    // The state is captured by value because the detached thread outlives this call. Its pause
    // always returns true, so the loop has no end of its own.
    std::thread([state] {
        run_file_sync_backlog_loop(state, [](std::chrono::seconds period) {
            std::this_thread::sleep_for(period);
            return true;
        });
    }).detach();
}

std::optional<std::string> file_consent_needed(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const FileSyncPhoto photo = file_sync_photo(*app, lr_id);
    // Only folder and independent photos can need this consent; other kinds, and photos without a
    // path, give nothing.
    if ((photo.kind != "folder" && photo.kind != "independent") || photo.path.empty())
        return std::nullopt;
    const std::string ext = image_source::ext_of(photo.path);
    const auto [jpeg_on, psd_on] = app->settings.with([](const ServerSettings& s) {
        return std::pair{s.auto_write_keywords_jpeg, s.auto_write_keywords_psd};
    });
    // A .jpg photo with the JPEG switch off gives "jpeg", and with it on gives nothing. Formats
    // other than JPEG and PSD never ask for consent here.
    if (xmp::is_jpeg_ext(ext) && !jpeg_on) return "jpeg";
    if (image_source::is_psd_ext(ext) && !psd_on) return "psd";
    return std::nullopt;
}

nlohmann::json file_sync_status(const ServerState& state, std::string_view lr_id) {
    // The unfiltered target is used, so the status still names the sidecar or image when automatic
    // writing is off; "auto" carries the switch separately.
    const FileTarget target = file_target_any(state, lr_id);
    AppState* app = state.app();
    // Always true for Lightroom targets, which the file switch does not govern.
    const bool automatic = target.kind == FileTargetKind::lightroom ||
                           (app != nullptr && file_sync_auto(*app));
    const std::optional<std::string> consent = file_consent_needed(state, lr_id);
    // "consent" is present in each answer and is null when no switch is in the way.
    return nlohmann::json{{"auto", automatic},
                          {"available", target.available},
                          {"consent", consent ? nlohmann::json(*consent) : nlohmann::json()},
                          {"pending", file_sync_is_pending(state, lr_id)},
                          {"target", file_target_text(target.kind)}};
}

// One key per catalog, so each has its own mark: "Main" gives "metadata_catchup_done:Main".
std::string metadata_catchup_key(std::string_view catalog) {
    return "metadata_catchup_done:" + std::string(catalog);
}

} // namespace server
