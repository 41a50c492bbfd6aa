// The keyword rewrite job, its start, the bridge's callbacks and the root keyword history.
#include "desktop/keywords/keyword_rewrite.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/photo_lineages.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/keywords/flush_planners.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_parking.hpp"
#include "desktop/metadata/meta_target.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace server {

namespace {

using server::AppState;
using server::PendingAction;
using server::ServerState;

// Brings the keywords of validated and overridden photos in line with the current settings, on one
// background job at a time. start_job claims the job and lists the photos; run_job takes them in
// batches, plans each one and delivers it as a file write, a parked row or a queued action for the
// plug-in. Photos handed to the plug-in stay in the job's waiting set until a confirmed, dropped
// or parked callback removes and counts them. Status and waiting set have separate mutexes that
// are not held together; the database writer is locked before the taxonomy.
constexpr std::size_t kRewriteBatch = 100;
// Shared by delivery_decision and wait_for_batch, so both agree on when the plug-in counts as
// present.
constexpr std::int64_t kRewriteHeartbeatSecs = 30;
// Extra time on top of the heartbeat limit before actions are parked, so that a short gap between
// two polls does not end the wait.
constexpr std::int64_t kRewriteSilenceGraceMs = 2000;
constexpr std::chrono::milliseconds kRewriteWaitTurn{150};
// The oldest roots beyond this many are forgotten and no longer swept from photos.
constexpr std::size_t kRootHistoryMax = 10;
constexpr const char* kRootHistoryKey = "keyword_root_history";

// Returns a copy, so the hooks in it can be called without holding the timing lock.
RewriteTiming rewrite_timing(RewriteState& job) {
    std::lock_guard lock(job.timing_mutex);
    return job.timing;
}

std::int64_t rewrite_now_ms(const RewriteTiming& timing) {
    // A hook, when set, replaces the system clock, and every time comparison of the job follows
    // it.
    if (timing.now_ms) return timing.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t rewrite_now_secs(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return rewrite_now_ms({}) / 1000;
    return rewrite_now_ms(rewrite_timing(*app->rewrite_job)) / 1000;
}

/// One more in `field`, and `done` recomputed, under the status lock.
void count_one(RewriteState& job, std::uint64_t RewriteStatus::*field) {
    // Recomputing the sum under the same lock keeps `done` in step with its parts. With written 3,
    // pending 1, skipped 2 and failed 0, one more failure makes failed 1 and done 7.
    std::lock_guard lock(job.status_mutex);
    RewriteStatus& s = job.status;
    ++(s.*field);
    s.done = s.written + s.pending + s.skipped + s.failed;
}

/// A photo skipped for `reason`: tallied beside the count so that the status says why.
std::uint64_t RewriteStatus::*skipped_because(ServerState& state, std::string_view reason) {
    // Needs a state with an AppState. It only tallies the reason; the returned field is still to
    // be counted by the caller through count_one.
    RewriteState& job = *state.app()->rewrite_job;
    std::lock_guard lock(job.status_mutex);
    ++job.status.skipped_because[std::string(reason)];
    return &RewriteStatus::skipped;
}

/// The skip of a photo its switches give no file destination.
std::uint64_t RewriteStatus::*skipped_for_target(ServerState& state, const Photo& photo) {
    return skipped_because(state, server::no_destination_reason(state, photo.lr_path, photo.kind));
}

/// Whether the job awaited `lr_id`; it no longer does.
bool stop_waiting_for(RewriteState& job, const std::string& lr_id) {
    std::lock_guard lock(job.waiting_mutex);
    // The erase result makes the answer true once per awaited photo, so a second callback for the
    // same photo counts nothing.
    return job.waiting.erase(lr_id) > 0;
}

/// The awaited rewrite photos among `actions` each count once in `field`.
void count_awaited(const ServerState& state, const std::vector<PendingAction>& actions,
                   std::uint64_t RewriteStatus::*field) {
    AppState* app = state.app();
    if (app == nullptr) return;
    for (const PendingAction& action : actions) {
        // Other kinds of action pass through the same callbacks and are ignored here.
        const auto* rewrite = action.get<PendingAction::RewriteKeywords>();
        if (rewrite == nullptr) continue;
        // The waiting lock is released before the status lock is taken.
        if (stop_waiting_for(*app->rewrite_job, rewrite->lr_id))
            count_one(*app->rewrite_job, field);
    }
}

/// The wire of a plan, its marks included.
keyword_rewrite::RewriteWire rewrite_wire_of(const PhotoPlan& plan) {
    keyword_rewrite::RewriteWire wire =
        keyword_rewrite::RewriteWire::make(plan.new_lineages, plan.roots, plan.shapes);
    // The detection ids travel with the action, so on_confirmed can mark them without planning the
    // photo again.
    wire.mark = plan.mark;
    return wire;
}

/// The wire as JSON text; invalid UTF-8 is replaced so the text always reads back.
std::string rewrite_wire_text(const keyword_rewrite::RewriteWire& wire) {
    nlohmann::ordered_json out;
    to_json(out, wire);
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// The names of the species of `ids`, for their shapes.
keyword_rewrite::NamesMap rewrite_names_of(AppState& app, const std::vector<std::int64_t>& ids) {
    // Writer first, then taxonomy, the same order as in plan_photo; two threads taking them in
    // opposite orders could block each other for good.
    auto writer = app.db.writer.lock();
    std::lock_guard tax_lock(app.taxonomy_mutex);
    const std::vector<std::string> binomials = keyword_rewrite::binomials_of(writer.conn(), ids);
    return keyword_rewrite::common_names_all_langs(app.taxonomy ? &*app.taxonomy : nullptr,
                                                   binomials);
}

/// Parks the rewrite of a photo whose catalog is closed; false when the row could not be
/// stored.
bool park_rewrite(AppState& app, const Photo& photo, const keyword_rewrite::RewriteWire& wire) {
    // The text is made before the writer is locked, which keeps the hold on the database short.
    const std::string text = rewrite_wire_text(wire);
    auto writer = app.db.writer.lock();
    auto inserted = writer->execute(
        "INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES (?, ?, 'rewrite', ?)",
        {photo.lr_id, photo.catalog, text});
    if (inserted) return true;
    std::fprintf(stderr, "[wrenlo] keyword rewrite %s: not parked: %s\n",
                 applog::escape_control(photo.lr_id).c_str(),
                 applog::escape_control(inserted.error().message).c_str());
    return false;
}

/// The file branch of one photo, after its plan: the count it ends with.
std::uint64_t RewriteStatus::*rewrite_file(ServerState& state, const Photo& photo,
                                           const PhotoPlan& plan) {
    const std::optional<server::MetaTarget> target =
        server::meta_target(state, photo.lr_path, photo.kind);
    // The switches may have changed since the check in rewrite_photo, so the target is looked up
    // again and a missing one is a skip, not a failure.
    if (!target) return skipped_for_target(state, photo);
    // Every failure of the file branch goes this way: logged, marked for a later sync, and counted
    // as failed.
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "[wrenlo] keyword rewrite %s: %s\n",
                     applog::escape_control(photo.lr_path).c_str(),
                     applog::escape_control(message).c_str());
        server::mark_file_sync_pending(state, photo.lr_id);
        return &RewriteStatus::failed;
    };
    if (target->unresolved) return fail(*target->unresolved);
    {
        // Held from the read to the restamp so that no other writer's change is undone.
        server::PhotoWriteLock photo_lock{photo.lr_id};
        auto held = target->packet();
        // A packet that is there but unreadable belongs to another program: left alone.
        if (!held) return fail(held.error().message);
        // A photo with no packet yet starts from an empty one, so the rewrite can add its
        // keywords.
        const std::string packet = held->value_or(xmp::empty_packet());
        const std::string updated = xmp::rewrite_lineages_in_packet(
            packet, plan.new_lineages, "", keyword_rewrite::rewrite_fn(plan.roots, plan.shapes));
        // An unchanged packet is not written again, which leaves the file as it is; the photo
        // still counts as written.
        if (updated != packet) {
            auto written =
                target->kind == server::MetaTarget::Kind::Sidecar
                    ? server::restamp_sidecar_after_own_write(state, photo.lr_id, target->path,
                                                              *target, updated)
                    : server::restamp_after_own_write(state, photo.lr_id, target->path, *target,
                                                      updated);
            if (!written) return fail(written.error().message);
        }
    }
    // Marked only after the file holds the keywords: every failure above returns before this line,
    // so its detections stay unsent.
    mark_written(state, plan.mark);
    server::route_metadata_forced(state, photo.lr_id);
    return &RewriteStatus::written;
}

/// Delivers one photo; the count it ends with, or nothing while the plug-in's answer is
/// awaited.
std::optional<std::uint64_t RewriteStatus::*> rewrite_photo(ServerState& state, const Photo& photo,
                                                            const keyword_rewrite::NamesMap& names,
                                                            bool include_unsent) {
    AppState& app = *state.app();
    // Decided anew for each photo, because Lightroom may open or close a catalog while the job
    // runs.
    const RewriteDelivery delivery = delivery_of(state, photo.catalog, photo.kind);
    if (delivery == RewriteDelivery::none) return skipped_because(state, "not_writable");
    if (delivery == RewriteDelivery::files) {
        if (photo.lr_path.empty()) return skipped_because(state, "no_file");
        std::error_code ec;
        (void)std::filesystem::status(photo.lr_path, ec);
        if (ec) {
            // Unplugged disk: later, not a failure; the mark replays the photo when it returns.
            server::mark_file_sync_pending(state, photo.lr_id);
            return &RewriteStatus::pending;
        }
        // Checked before planning, so that a photo with no destination is skipped under that
        // reason and costs no database work.
        if (!server::meta_target(state, photo.lr_path, photo.kind))
            return skipped_for_target(state, photo);
    }
    // An empty plan means there are no keywords to write, so the photo is skipped and its existing
    // ones are left alone.
    const std::optional<PhotoPlan> plan = plan_photo(state, photo, names, include_unsent);
    if (!plan) return skipped_because(state, "nothing_to_write");
    if (delivery == RewriteDelivery::files) return rewrite_file(state, photo, *plan);

    keyword_rewrite::RewriteWire wire = rewrite_wire_of(*plan);
    if (delivery == RewriteDelivery::lightroom_closed) {
        // A row that could not be stored would be reported pending yet never replayed.
        return park_rewrite(app, photo, wire) ? &RewriteStatus::pending : &RewriteStatus::failed;
    }
    // Recorded first, so that an older parked op of the photo cannot undo this one.
    server::mark_live_keyword_op(state, photo.lr_id, photo.catalog, "rewrite", {});
    {
        // Entered before the action is queued. Were it the other way round, a quick confirmation
        // could find no waiting entry, and the job would then wait for an answer already given.
        std::lock_guard lock(app.rewrite_job->waiting_mutex);
        app.rewrite_job->waiting.insert(photo.lr_id);
    }
    state.push_action(PendingAction::RewriteKeywords{photo.lr_id, std::move(wire)});
    // No count yet: one of the callbacks, or the end of the wait, settles this photo.
    return std::nullopt;
}

bool rewrite_waiting_empty(RewriteState& job) {
    std::lock_guard lock(job.waiting_mutex);
    return job.waiting.empty();
}

/// Waits until every action of the batch is accounted for, the plug-in falls silent (its
/// actions are then parked) or the job is cancelled.
void wait_for_batch(ServerState& state, const RewriteTiming& timing) {
    AppState& app = *state.app();
    RewriteState& job = *app.rewrite_job;
    // When the plug-in fell silent; the silence counts only while `silent`.
    bool silent = false;
    std::int64_t silent_since = 0;
    for (;;) {
        if (rewrite_waiting_empty(job)) return;
        if (job.cancel.load()) {
            // Only what the plug-in has not taken yet is withdrawn: an action already delivered
            // stays in flight, so its acknowledgement still marks its detections.
            auto queued = take_waiting(state, false).first;
            // The withdrawn photos are counted nowhere, so a cancelled job can end with `done`
            // below `total`.
            std::lock_guard lock(job.waiting_mutex);
            for (const PendingAction& action : queued)
                if (const auto* rw = action.get<PendingAction::RewriteKeywords>())
                    job.waiting.erase(rw->lr_id);
            return;
        }
        const std::int64_t now_ms = rewrite_now_ms(timing);
        const std::optional<std::int64_t> seen = app.lr_last_seen.get();
        // The last-seen time is in whole seconds. An age of 29 counts as heard, 30 does not; a
        // time in the future, after a clock change, is taken as age 0. If the plug-in was never
        // seen, it is not heard.
        const bool heard = seen && std::max<std::int64_t>(0, now_ms / 1000 - *seen) < kRewriteHeartbeatSecs;
        if (heard) {
            silent = false;
        } else {
            // The start is noted only on the change to silence, so later turns measure from that
            // point. Silent since 10000 ms, the actions are parked at the first turn at or after
            // 12000 ms; a sign of life in between starts the measure afresh.
            if (!silent) silent_since = now_ms;
            silent = true;
            if (now_ms - silent_since >= kRewriteSilenceGraceMs) {
                // Deliveries in flight are taken too, since a silent plug-in will not acknowledge
                // them soon. The loop then goes on, and ends once the parking has emptied the
                // waiting set.
                auto [queued, in_flight] = take_waiting(state, true);
                std::vector<std::pair<PendingAction, std::uint64_t>> parked;
                for (PendingAction& action : queued) parked.emplace_back(std::move(action), 0);
                for (PendingAction& action : in_flight) parked.emplace_back(std::move(action), 0);
                // Reported back through `on_parked`, which counts them pending.
                if (!parked.empty()) server::park_unconfirmed_keywords_ordered(state, std::move(parked), {});
            }
        }
        // The hook lets a caller that supplies its own clock also decide how the turns pass.
        if (timing.sleep)
            timing.sleep(kRewriteWaitTurn);
        else
            std::this_thread::sleep_for(kRewriteWaitTurn);
    }
}

std::optional<Photo> replay_photo(AppState& app, std::string_view lr_id, std::string_view catalog) {
    auto writer = app.db.writer.lock();
    // The same photo id can occur in several catalogs. The row of the asked catalog sorts first;
    // if there is none, another row with that id is used.
    auto rows = writer->execute(
        "SELECT i.id, i.lr_id, COALESCE(i.catalog, ''), COALESCE(c.kind, 'lightroom'), "
        "COALESCE(i.lr_path, '') FROM images i LEFT JOIN catalogs c ON c.name = i.catalog "
        "WHERE i.lr_id = ? ORDER BY (COALESCE(i.catalog, '') = ?) DESC LIMIT 1",
        {lr_id, catalog});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto id = rows->get_int64(0, 0);
    auto photo_id = rows->get_text(0, 1);
    // A photo without a row id or a photo id cannot be planned; the other columns fall back to
    // defaults.
    if (!id || !photo_id) return std::nullopt;
    return Photo{*photo_id, rows->get_text(0, 2).value_or(""),
                 rows->get_text(0, 3).value_or("lightroom"), rows->get_text(0, 4).value_or(""), *id};
}

} // namespace

nlohmann::ordered_json rewrite_status_json(const RewriteStatus& s) {
    nlohmann::ordered_json out;
    out["running"] = s.running;
    // A null catalog tells the reader that the job covers all catalogs.
    out["catalog"] = s.catalog ? nlohmann::ordered_json(*s.catalog) : nlohmann::ordered_json(nullptr);
    out["includeUnsent"] = s.include_unsent;
    out["total"] = s.total;
    out["done"] = s.done;
    out["written"] = s.written;
    out["pending"] = s.pending;
    out["skipped"] = s.skipped;
    // Set as an object up front, so that a job with no skips reports {} and not a missing key.
    out["skippedBecause"] = nlohmann::ordered_json::object();
    for (const auto& [reason, count] : s.skipped_because) out["skippedBecause"][reason] = count;
    out["failed"] = s.failed;
    out["cancelled"] = s.cancelled;
    out["finished"] = s.finished;
    return out;
}

std::string_view delivery_label(RewriteDelivery delivery) {
    switch (delivery) {
    case RewriteDelivery::lightroom_open:
        return "lightroom_open";
    case RewriteDelivery::lightroom_closed:
        return "lightroom_closed";
    case RewriteDelivery::files:
        return "files";
    case RewriteDelivery::none:
        return "none";
    }
    // Reached only for a value outside the enum, and it gives compilers a return on every path.
    return "none";
}

// Depends only on its arguments. Three kinds are never written, three are written through files,
// and every other kind is treated as Lightroom, where the catalog must be the open one and the
// plug-in recently heard.
RewriteDelivery delivery_decision(std::string_view catalog, std::string_view kind,
                                  const std::optional<std::string>& open_catalog,
                                  std::optional<std::int64_t> last_seen, std::int64_t now) {
    if (kind == "apple" || kind == "google" || kind == "lrcloud") return RewriteDelivery::none;
    if (kind == "folder" || kind == "havrel" || kind == "independent")
        return RewriteDelivery::files;
    // A photo with no catalog name cannot be matched against the open one, so its action always
    // goes to the queue.
    if (catalog.empty()) return RewriteDelivery::lightroom_open;
    // Times are in seconds: with now at 1000, a last sign at 971 is recent enough and one at 970
    // is not.
    const bool heard =
        last_seen && std::max<std::int64_t>(0, now - *last_seen) < kRewriteHeartbeatSecs;
    return heard && open_catalog && *open_catalog == catalog ? RewriteDelivery::lightroom_open
                                                             : RewriteDelivery::lightroom_closed;
}

RewriteDelivery delivery_of(const ServerState& state, std::string_view catalog,
                            std::string_view kind) {
    AppState* app = state.app();
    // Without an AppState nothing is known to be open, so a named Lightroom catalog comes out as
    // closed.
    if (app == nullptr) return delivery_decision(catalog, kind, std::nullopt, std::nullopt, 0);
    return delivery_decision(catalog, kind, app->lr_open_catalog.get(), app->lr_last_seen.get(),
                             rewrite_now_secs(state));
}

std::vector<Photo> photos_to_rewrite(const ServerState& state,
                                     const std::optional<std::string>& catalog,
                                     bool include_unsent) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    std::vector<Photo> photos;
    {
        auto writer = app->db.writer.lock();
        // DISTINCT is needed because the join yields one row per detection: a photo with three
        // validated birds would otherwise be rewritten three times. A photo without a catalog
        // entry is taken as Lightroom's.
        auto rows = writer->execute(
            std::string("SELECT DISTINCT i.id, i.lr_id, COALESCE(i.catalog, ''), "
                        "COALESCE(c.kind, 'lightroom'), COALESCE(i.lr_path, '') FROM images i "
                        "JOIN detections d ON d.image_id = i.id "
                        "LEFT JOIN catalogs c ON c.name = i.catalog "
                        "WHERE d.state IN ('validated','overridden')") +
            (include_unsent ? "" : " AND COALESCE(d.keywords_written, FALSE)") +
            " ORDER BY i.id");
        if (!rows) return {};
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto id = rows->get_int64(r, 0);
            auto lr_id = rows->get_text(r, 1);
            auto cat = rows->get_text(r, 2);
            auto kind = rows->get_text(r, 3);
            auto path = rows->get_text(r, 4);
            // A row with an unreadable column is left out, and the rest are still returned.
            if (!id || !lr_id || !cat || !kind || !path) continue;
            photos.push_back({*lr_id, *cat, *kind, *path, *id});
        }
    }
    // Filtered after the writer is released. Without a chosen catalog every catalog passes, and
    // photos with no way of delivery are dropped here, so they do not enter the total.
    std::erase_if(photos, [&](const Photo& p) {
        return (catalog && p.catalog != *catalog) ||
               delivery_of(state, p.catalog, p.kind) == RewriteDelivery::none;
    });
    return photos;
}

std::optional<PhotoPlan> plan_photo(const ServerState& state, const Photo& photo,
                                    const keyword_rewrite::NamesMap& names, bool include_unsent) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    // The settings are read before the database locks are taken, so the settings lock is not
    // requested while those are held.
    const std::string spec = server::keyword_lang(state);
    const std::string name_language =
        app->settings.with([](const server::ServerSettings& s) { return s.name_language; });
    const keywords::KeywordDetail detail = keywords::KeywordDetail::from_setting(
        app->settings.with([](const server::ServerSettings& s) { return s.keyword_detail; }));
    const std::string root =
        app->settings.with([](const server::ServerSettings& s) { return s.keyword_root_node; });

    PhotoPlan plan;
    {
        // One hold of the writer covers the lineages and the marks, so a detection validated in
        // between cannot be marked as sent without its keywords being in the plan.
        auto writer = app->db.writer.lock();
        std::lock_guard tax_lock(app->taxonomy_mutex);
        const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
        db::Connection& conn = writer.conn();
        plan.shapes = keyword_rewrite::shapes_for_photo(conn, photo.id, tax, name_language, names);
        std::vector<keywords::Lineage> lineages;
        std::vector<keywords::KeywordPath> thesaurus;
        // These kinds come out as undeliverable in rewrite_photo, but replan_for_flush plans
        // without that check and can get here. They use no thesaurus paths.
        if (photo.kind == "apple" || photo.kind == "google" || photo.kind == "lrcloud") {
            lineages = include_unsent
                           ? keywords::written_and_validated_lineages(conn, photo.id, tax, spec, detail)
                           : keywords::written_lineages(conn, photo.id, tax, spec, detail);
        } else {
            std::tie(lineages, thesaurus) = keywords::written_keywords_with_thesaurus(
                conn, photo.id, tax, spec, detail, include_unsent);
        }
        // Thesaurus paths go in as they are, ahead of the species lineages; only the lineages are
        // placed under the configured root.
        plan.new_lineages.assign(thesaurus.begin(), thesaurus.end());
        for (const keywords::Lineage& lineage : lineages)
            plan.new_lineages.push_back(keywords::with_root(lineage, root));
        // Only detections not yet sent need a mark, and without include_unsent none of them is in
        // the plan. A failed query leaves the marks empty but keeps the plan.
        if (include_unsent) {
            auto rows = conn.execute(
                "SELECT id FROM detections WHERE image_id = ? AND state IN "
                "('validated','overridden') AND NOT COALESCE(keywords_written, FALSE) ORDER BY id",
                {photo.id});
            if (rows)
                for (std::size_t r = 0; r < rows->row_count(); ++r)
                    if (auto id = rows->get_int64(r, 0)) plan.mark.push_back(*id);
        }
        // Earlier roots are included, so that keywords written before the root was renamed are
        // found and replaced too.
        plan.roots = keyword_rewrite::roots_to_sweep(root, root_history(conn));
    }
    // Without new lineages a rewrite could only remove keywords, so no plan is made.
    if (plan.new_lineages.empty()) return std::nullopt;
    return plan;
}

// Runs on the job's own thread with its own state and photo list, so it does not depend on the
// caller of start_job still being there.
void run_job(ServerState state, std::vector<Photo> photos, bool include_unsent) {
    AppState* app = state.app();
    if (app == nullptr) return;
    RewriteState& job = *app->rewrite_job;
    // Copied once: a change to the timing takes effect with the next job.
    const RewriteTiming timing = rewrite_timing(job);
    for (std::size_t start = 0; start < photos.size(); start += kRewriteBatch) {
        if (job.cancel.load()) break;
        // The last batch may be short: 250 photos give the ranges 0 to 99, 100 to 199 and 200 to
        // 249.
        const std::size_t end = std::min(photos.size(), start + kRewriteBatch);
        std::vector<std::int64_t> ids;
        for (std::size_t i = start; i < end; ++i) ids.push_back(photos[i].id);
        // Names are fetched once for the whole batch, which takes the database and taxonomy locks
        // once and not once per photo.
        const keyword_rewrite::NamesMap names = rewrite_names_of(*app, ids);
        for (std::size_t i = start; i < end; ++i) {
            if (job.cancel.load()) break;
            // No value means that the plug-in has the photo now and a callback will count it.
            if (auto field = rewrite_photo(state, photos[i], names, include_unsent))
                count_one(job, *field);
        }
        // Called even after a cancel broke the inner loop, because that is where actions still
        // queued are withdrawn. It also limits the queue to one batch at a time.
        wait_for_batch(state, timing);
    }
    {
        // After a cancel, photos already in flight may still be listed. Clearing them means a late
        // confirmation marks their detections but no longer alters the counts.
        std::lock_guard lock(job.waiting_mutex);
        job.waiting.clear();
    }
    // The summary line goes out before the status says finished, so that whoever waits for
    // the end also finds the line.
    const bool cancelled = job.cancel.load();
    RewriteStatus s;
    {
        // The status is copied so that the printing happens without the lock.
        std::lock_guard lock(job.status_mutex);
        s = job.status;
    }
    std::fprintf(stderr, "%s",
                 fmt::format("[wrenlo] keyword rewrite: {} written, {} pending, {} skipped, {} "
                             "failed / {}{}\n",
                             s.written, s.pending, s.skipped, s.failed, s.total,
                             cancelled ? " (cancelled)" : "")
                     .c_str());
    // Clearing `running` is the job's last act on the shared state, because from then on start_job
    // may claim it for a new run.
    std::lock_guard lock(job.status_mutex);
    job.status.running = false;
    job.status.finished = true;
    job.status.cancelled = cancelled;
}

// Removes the job's awaited rewrites from the queue, and on request from the deliveries in flight,
// and hands them to the caller, who must park or discard them. The waiting set itself is not
// changed.
std::pair<std::vector<PendingAction>, std::vector<PendingAction>>
take_waiting(const ServerState& state, bool in_flight_too) {
    std::pair<std::vector<PendingAction>, std::vector<PendingAction>> taken;
    AppState* app = state.app();
    if (app == nullptr) return taken;
    std::set<std::string, std::less<>> waiting;
    {
        std::lock_guard lock(app->rewrite_job->waiting_mutex);
        // A copy is used so that the waiting lock is not held while the queue or the deliveries
        // are locked.
        waiting = app->rewrite_job->waiting;
    }
    auto awaited = [&waiting](const PendingAction& action) {
        const auto* rw = action.get<PendingAction::RewriteKeywords>();
        return rw != nullptr && waiting.contains(rw->lr_id);
    };
    {
        std::lock_guard lock(app->pending_mutex);
        // What is not awaited goes to a new queue in its old order, so other actions are neither
        // lost nor reordered.
        std::deque<PendingAction> kept;
        for (PendingAction& action : app->pending_actions)
            (awaited(action) ? taken.first.push_back(std::move(action))
                             : kept.push_back(std::move(action)));
        app->pending_actions = std::move(kept);
    }
    if (!in_flight_too) return taken;
    // A second pass under the deliveries' own lock; only the action is taken out, and its delivery
    // record is dropped.
    app->keyword_deliveries.with([&](server::KeywordDeliveries& deliveries) {
        std::vector<server::Delivery> kept;
        for (server::Delivery& d : deliveries.in_flight)
            (awaited(d.action) ? taken.second.push_back(std::move(d.action))
                               : kept.push_back(std::move(d)));
        deliveries.in_flight = std::move(kept);
    });
    return taken;
}

void mark_written(const ServerState& state, const std::vector<std::int64_t>& ids) {
    AppState* app = state.app();
    if (app == nullptr || ids.empty()) return;
    auto writer = app->db.writer.lock();
    // The state condition in the update leaves out a detection that was rejected between planning
    // and confirmation. A failed update is ignored and the remaining ids are still tried.
    for (std::int64_t id : ids)
        (void)writer->execute("UPDATE detections SET keywords_written = TRUE WHERE id = ? AND "
                              "state IN ('validated','overridden')",
                              {id});
}

std::vector<std::string> root_history(db::Connection& conn) {
    // Parsing with exceptions off turns damaged text into a discarded value, which reads as an
    // empty history.
    const auto parsed =
        nlohmann::json::parse(database_migrations::get_setting(conn, kRootHistoryKey, "[]"),
                              nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<std::string> roots;
    for (const auto& entry : parsed) {
        // One entry of another type voids the whole list, so callers see either a list of strings
        // or nothing.
        if (!entry.is_string()) return {};
        roots.push_back(entry.get<std::string>());
    }
    return roots;
}

void remember_root(db::Connection& conn, std::string_view root) {
    const std::string trimmed(common::trim_unicode(root));
    // The default root is not recorded, so this list holds only roots a user chose.
    if (trimmed.empty() || trimmed == keywords::kDefaultRootKeyword) return;
    std::vector<std::string> history = root_history(conn);
    // Erasing before the insert keeps each root once, newest first: with {A, B, C}, remembering B
    // gives {B, A, C}.
    std::erase(history, trimmed);
    history.insert(history.begin(), trimmed);
    // An eleventh root pushes out the last entry, the one used longest ago.
    if (history.size() > kRootHistoryMax) history.resize(kRootHistoryMax);
    // Invalid UTF-8 is replaced, because the default error handling of dump would throw here.
    const std::string text = nlohmann::json(history).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)database_migrations::set_setting(conn, kRootHistoryKey, text);
}

std::vector<CatalogRewriteCount> validated_by_catalog(db::Connection& conn) {
    // Counts photos, not detections. A photo counts as sent when at least one of its validated
    // detections was written: of three detections with one written, it adds 1 to the sent count
    // and 0 to the unsent one.
    auto rows = conn.execute(
        "WITH per_photo AS (SELECT i.id, COALESCE(i.catalog, '') AS catalog, "
        "COALESCE(c.kind, 'lightroom') AS kind, "
        "bool_or(COALESCE(d.keywords_written, FALSE)) AS sent FROM images i "
        "JOIN detections d ON d.image_id = i.id LEFT JOIN catalogs c ON c.name = i.catalog "
        "WHERE d.state IN ('validated','overridden') GROUP BY i.id, i.catalog, c.kind) "
        "SELECT catalog, kind, COUNT(*) FILTER (WHERE sent), COUNT(*) FILTER (WHERE NOT sent) "
        "FROM per_photo GROUP BY catalog, kind ORDER BY catalog, kind");
    std::vector<CatalogRewriteCount> out;
    // A failed query looks the same to the caller as a library with nothing validated.
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto catalog = rows->get_text(r, 0);
        auto kind = rows->get_text(r, 1);
        auto sent = rows->get_int64(r, 2);
        auto unsent = rows->get_int64(r, 3);
        if (!catalog || !kind || !sent || !unsent) continue;
        out.push_back({*catalog, *kind, *sent, *unsent});
    }
    return out;
}

// Returns as soon as the job is under way. `refused` is set on each path that starts nothing;
// `status` goes with it when another job is running or the thread could not start.
StartOutcome start_job(const ServerState& state, std::optional<std::string> catalog,
                       bool include_unsent) {
    StartOutcome outcome;
    AppState* app = state.app();
    if (app == nullptr) {
        outcome.refused = StartRefusal::job_not_started;
        return outcome;
    }
    if (!app->settings.with([](const server::ServerSettings& s) { return s.auto_write_hierarchical; })) {
        outcome.refused = StartRefusal::hierarchical_off;
        return outcome;
    }
    // An empty name means all catalogs, as no name does.
    if (catalog && catalog->empty()) catalog.reset();
    RewriteState& job = *app->rewrite_job;
    {
        std::lock_guard lock(job.status_mutex);
        // Check and claim happen under one lock, so of two simultaneous calls only one gets the
        // job and the other receives the running status.
        if (job.status.running) {
            outcome.refused = StartRefusal::already_running;
            outcome.status = job.status;
            return outcome;
        }
        // The fresh status wipes the counts and reasons of the previous run, and `running` is set
        // before the photo query, which may take a while.
        job.status = RewriteStatus{};
        job.status.catalog = catalog;
        job.status.running = true;
        job.status.include_unsent = include_unsent;
    }
    job.cancel.store(false);
    {
        std::lock_guard lock(job.waiting_mutex);
        job.waiting.clear();
    }
    // An empty list is not refused: the job still runs, finishes at once and reports a total of 0.
    std::vector<Photo> photos = photos_to_rewrite(state, catalog, include_unsent);
    outcome.total = photos.size();
    {
        std::lock_guard lock(job.status_mutex);
        job.status.total = outcome.total;
    }
    // The closure owns its photo list and a copy of the state. It is mutable so that both can be
    // moved on into run_job, which means it can do its work only once.
    std::function<void()> body = [state, photos = std::move(photos), include_unsent]() mutable {
        run_job(std::move(state), std::move(photos), include_unsent);
    };
    const RewriteTiming timing = rewrite_timing(job);
    bool started = false;
    // A spawn hook replaces the thread and answers whether it took the body.
    if (timing.spawn) {
        started = timing.spawn(std::move(body));
    } else {
        try {
            // The thread is detached and no one joins it, so its end is visible only in the
            // status.
            std::thread(std::move(body)).detach();
            started = true;
        } catch (const std::system_error&) {
            started = false;
        }
    }
    // The claim made above is given back; if `running` stayed true, every later start would be
    // refused.
    if (!started) {
        std::fprintf(stderr, "[wrenlo] keyword rewrite: the job thread could not be started\n");
        std::lock_guard lock(job.status_mutex);
        job.status.running = false;
        job.status.finished = true;
        outcome.refused = StartRefusal::job_not_started;
        outcome.status = job.status;
    }
    return outcome;
}

// Marks come from every confirmed rewrite, also those the job no longer waits for, such as replays
// from the backlog. The counting comes last, so once the waiting set is empty the detections are
// already marked.
void on_confirmed(const ServerState& state, const std::vector<PendingAction>& actions) {
    std::vector<std::int64_t> marks;
    for (const PendingAction& action : actions)
        if (const auto* rw = action.get<PendingAction::RewriteKeywords>())
            marks.insert(marks.end(), rw->wire.mark.begin(), rw->wire.mark.end());
    mark_written(state, marks);
    count_awaited(state, actions, &RewriteStatus::written);
}

// A dropped rewrite marks nothing, so its detections stay unsent for a later run.
void on_dropped(const ServerState& state, const std::vector<PendingAction>& actions) {
    count_awaited(state, actions, &RewriteStatus::failed);
}

// Also how the job's own parking in wait_for_batch reports back: it takes the photos out of the
// waiting set, which lets that wait end.
void on_parked(const ServerState& state, const std::vector<PendingAction>& actions) {
    count_awaited(state, actions, &RewriteStatus::pending);
}

// Plans a parked rewrite again from the present database and settings, so that a replay does not
// bring back names or roots that have changed since. Gives nothing when the photo is gone or has
// no keywords to write.
std::optional<PendingAction> replan_for_flush(const ServerState& state, std::string_view lr_id,
                                              std::string_view catalog, bool include_unsent) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const std::optional<Photo> photo = replay_photo(*app, lr_id, catalog);
    if (!photo) return std::nullopt;
    // Locks are taken and released in each step: the photo lookup, the names and the plan each
    // lock the writer for themselves.
    const keyword_rewrite::NamesMap names = rewrite_names_of(*app, {photo->id});
    const std::optional<PhotoPlan> plan = plan_photo(state, *photo, names, include_unsent);
    if (!plan) return std::nullopt;
    return PendingAction{PendingAction::RewriteKeywords{photo->lr_id, rewrite_wire_of(*plan)}};
}

// Must run before a job hands photos to the plug-in: only these callbacks report outcomes back,
// and without them the waiting set would not empty by itself.
void install_keyword_rewrite_hooks() {
    server::install_rewrite_on_confirmed(&on_confirmed);
    server::install_rewrite_on_dropped(&on_dropped);
    server::install_rewrite_on_parked(&on_parked);
    server::install_rewrite_replanner(&replan_for_flush);
}

} // namespace server
