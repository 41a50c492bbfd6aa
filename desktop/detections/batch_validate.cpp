// Applying a batch validation: keyword plans, the writes in one transaction (box by box when it
// fails), conservation scores and journal, keyword routing on a few threads, the answer; and the
// route with its stack widening and the progress the page polls.
#include "desktop/detections/batch_validate.hpp"

#include "core/journal/journal.hpp"
#include "core/keywords/plans.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/detections/detection_edit.hpp"
#include "desktop/detections/validate_detection.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/metadata/file_sync_hold.hpp"
#include "desktop/metadata/file_sync_rows.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/stats/iucn_store.hpp"

#include "core/applog/applog.hpp"
#include "core/db/transaction.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace server {
namespace {

using BatchClock = std::chrono::steady_clock;

// Sentence answered when batch_validate_blocking returns a failure. That happens when boxes were
// to be written and none was, so it must stay true that no box changed.
constexpr std::string_view NOTHING_SAVED = "the boxes could not be saved; nothing was changed";

// Most box ids put into one UPDATE. A batch of 1200 ids runs as three statements of 500, 500 and
// 200; the largest binds 505 values, the five of the SET clause and 500 ids.
constexpr std::size_t UPDATE_CHUNK = 500;
// Upper limit of workers per batch. Fewer photos start fewer threads: two photos get two, an empty
// list gets none.
constexpr std::size_t ROUTING_THREADS = 4;

double batch_ms_since(BatchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BatchClock::now() - start).count();
}

// Sets the progress back to inactive however the batch ends.
class ValidateProgressGuard {
public:
    // Keeps a reference, so the AppState must outlive the guard.
    explicit ValidateProgressGuard(AppState& app) : app_(app) {}
    // Not copyable, because a copy going out of scope would show a batch that is still running as
    // inactive.
    ValidateProgressGuard(const ValidateProgressGuard&) = delete;
    ValidateProgressGuard& operator=(const ValidateProgressGuard&) = delete;
    // Runs on the dry run's return, on a failed write and on an exception alike, so the page never
    // keeps polling a batch that has ended.
    ~ValidateProgressGuard() { app_.validate_progress.set(ValidateProgress{}); }

private:
    AppState& app_;
};

// One validation group on its way through planning, writing and routing. The ids are moved in from
// the group once planning is done, and the action is moved out again when the actions are gathered
// per photo.
struct BatchKeywordPlan {
    std::vector<std::int64_t> ids;
    std::optional<std::string> species;
    std::int64_t image_id = 0;
    // Empty when planning found nothing to route for these boxes; their rows are updated all the
    // same.
    std::optional<keywords::KwAction> action;
    // Goes into the keywords_written column. It stays false for a plan without a species, since
    // the revert planning does not set it.
    bool written = false;
};

// Boxes that can share one UPDATE because all values of its SET clause are equal. The state is the
// same for the whole batch and the taxonomy follows from the species, so species and flag are
// enough as the key.
struct BatchUpdate {
    std::optional<std::string> species;
    bool written = false;
    std::vector<std::int64_t> ids;
};

// The SET clause holds five placeholders and `where` adds its own after them, so its values must
// be bound last. The species is bound twice: once as the new value, once for the comparison with
// the stored one. That comparison sees the row as it was before the update and treats two NULLs as
// equal, so validated_form survives when the species stays the same and is cleared when it
// changes.
std::string batch_update_sql(std::string_view where) {
    return "UPDATE detections SET state = ?, validated_species = ?, keywords_written = ?, "
           "validated_taxonomy = ?, validated_form = CASE WHEN validated_species IS NOT DISTINCT "
           "FROM ? THEN validated_form ELSE NULL END, validation_source = NULL, "
           "validation_device = NULL" +
           std::string(where);
}

std::vector<db::Param> batch_update_params(const std::string& state,
                                     const std::optional<std::string>& species, bool written,
                                     const std::map<std::string, std::optional<std::string>>& memo) {
    // Stays NULL without a species, and also when the memo has no entry or an empty one for it.
    std::optional<std::string> taxonomy;
    if (species)
        if (auto it = memo.find(*species); it != memo.end()) taxonomy = it->second;
    // The order must match the placeholders of batch_update_sql; callers append their ids behind
    // these five.
    return {state, species, written, taxonomy, species};
}

// The batches of the plans: equal species and flag share one, in first-seen order.
std::vector<BatchUpdate> batch_updates_of(const std::vector<BatchKeywordPlan>& plans) {
    // Plans for ("fox", true), (none, false) and ("fox", true) give two batches, the first with
    // the ids of both fox plans. Two absent species compare equal, so resets share a batch too.
    std::vector<BatchUpdate> batches;
    for (const BatchKeywordPlan& plan : plans) {
        auto it = std::find_if(batches.begin(), batches.end(), [&](const BatchUpdate& b) {
            return b.species == plan.species && b.written == plan.written;
        });
        if (it == batches.end()) {
            batches.push_back(BatchUpdate{plan.species, plan.written, {}});
            // push_back may move the vector's storage, so the iterator is taken anew instead of
            // reusing the one from the search.
            it = std::prev(batches.end());
        }
        it->ids.insert(it->ids.end(), plan.ids.begin(), plan.ids.end());
    }
    return batches;
}

// All batches in one transaction with the file sync rows of `file_photos`; false when BEGIN, an
// update, a row or COMMIT failed (rolled back).
bool write_in_one_transaction(db::Connection& conn, const std::string& state,
                              const std::vector<BatchUpdate>& batches,
                              const std::map<std::string, std::optional<std::string>>& memo,
                              const std::set<std::string>& file_photos,
                              std::set<std::string>& sync_rows) {
    // From here each early return leaves the transaction uncommitted, so the boxes of the chunks
    // already executed do not stay changed.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return false;
    for (const BatchUpdate& batch : batches) {
        for (std::size_t start = 0; start < batch.ids.size(); start += UPDATE_CHUNK) {
            const std::size_t end = std::min(batch.ids.size(), start + UPDATE_CHUNK);
            std::string where = " WHERE id IN (";
            // Built anew per chunk, because the ids of the previous chunk were appended to its own
            // list.
            auto params = batch_update_params(state, batch.species, batch.written, memo);
            for (std::size_t i = start; i < end; ++i) {
                where += i == start ? "?" : ",?";
                params.emplace_back(batch.ids[i]);
            }
            where += ")";
            if (!tx->execute(batch_update_sql(where), params)) return false;
        }
    }
    // The sync rows go through the same transaction as the boxes, so a photo cannot get its row
    // while its boxes are rolled back.
    auto owned = add_file_sync_rows(conn, file_photos, &*tx);
    if (!owned || !tx->commit()) return false;
    // Handed out after the commit. A failed attempt leaves the caller's set as it was, and no
    // photo is taken to own a row that was never stored.
    sync_rows = std::move(*owned);
    return true;
}

// What the writes of a batch left: the boxes written and their photos, the boxes not saved.
struct BatchWrites {
    // A set, so a photo whose boxes were split over several species counts once.
    std::set<std::int64_t> touched; // photos with a written box
    std::set<std::int64_t> written; // boxes
    std::vector<std::int64_t> not_saved;
    std::string failure; // the database's text of the first box not saved, for the log
    std::set<std::string> sync_rows; // photos whose file sync row the batch wrote

    // One written box is enough. A plan for boxes 1, 2 and 3 of which just box 2 was saved still
    // counts as written, and its keyword action goes out.
    bool wrote(const BatchKeywordPlan& plan) const {
        return std::ranges::any_of(plan.ids, [&](std::int64_t id) { return written.contains(id); });
    }
};

// One statement per box, outside any transaction; a box that fails is counted, not retried.
BatchWrites write_box_by_box(db::Connection& conn, const std::string& state,
                             const std::vector<BatchKeywordPlan>& plans,
                             const std::map<std::string, std::optional<std::string>>& memo) {
    // Slower than the chunks, but one box that cannot be written no longer takes the others with
    // it.
    BatchWrites out;
    const std::string sql = batch_update_sql(" WHERE id = ?");
    for (const BatchKeywordPlan& plan : plans) {
        for (std::int64_t id : plan.ids) {
            auto params = batch_update_params(state, plan.species, plan.written, memo);
            params.emplace_back(id);
            if (auto done = conn.execute(sql, params)) {
                out.touched.insert(plan.image_id);
                out.written.insert(id);
            } else {
                // Must be tested before the push below: the empty list is what marks the first
                // failure, whose text is kept.
                if (out.not_saved.empty()) out.failure = done.error().message;
                out.not_saved.push_back(id);
            }
        }
    }
    // A batch that wrote nothing fails whole and is logged by its route.
    if (!out.not_saved.empty() && !out.written.empty())
        applog::durable(fmt::format("batch-validate: {} boxes not saved: {}", out.not_saved.size(),
                                    out.failure));
    return out;
}

// The ids of the boxes written, in plan order.
nlohmann::json written_ids(const std::vector<BatchKeywordPlan>& plans, const BatchWrites& writes) {
    // Walks the plans rather than the set, which would give the ids in numeric order.
    nlohmann::json ids = nlohmann::json::array();
    for (const BatchKeywordPlan& plan : plans)
        for (std::int64_t id : plan.ids)
            if (writes.written.contains(id)) ids.push_back(id);
    return ids;
}

// The boxes of the plans written in one transaction, else box by box; the photos of
// `file_photos` whose boxes were written get their file sync row.
BatchWrites write_plans(db::Connection& conn, const std::string& state,
                        const std::vector<BatchKeywordPlan>& plans,
                        const std::map<std::string, std::optional<std::string>>& memo,
                        const std::set<std::string>& file_photos) {
    // Two results are kept apart: `all` for the transaction and `some` for the fallback, so
    // nothing noted for the first attempt can reach the second.
    BatchWrites all;
    if (write_in_one_transaction(conn, state, batch_updates_of(plans), memo, file_photos,
                                 all.sync_rows)) {
        // The commit covered all ids of the plans, so they are marked without looking at single
        // boxes.
        for (const BatchKeywordPlan& plan : plans) {
            all.touched.insert(plan.image_id);
            all.written.insert(plan.ids.begin(), plan.ids.end());
        }
        return all;
    }
    (void)conn.exec("ROLLBACK");
    // Starts over with all the plans, since the failed transaction left none of its updates
    // behind.
    BatchWrites some = write_box_by_box(conn, state, plans, memo);
    // Narrower than `file_photos`: a photo none of whose boxes was saved has nothing to bring into
    // its file and gets no row.
    std::set<std::string> written_photos;
    for (const BatchKeywordPlan& plan : plans)
        if (plan.action && some.wrote(plan) && file_photos.contains(plan.action->lr_id))
            written_photos.insert(plan.action->lr_id);
    auto owned = add_file_sync_rows(conn, written_photos, nullptr);
    // When the rows could not be added the set stays empty. The boxes remain written, and routing
    // then clears no pending row for these photos.
    if (owned) some.sync_rows = std::move(*owned);
    return some;
}

// The photos of the plans whose keyword actions go into their own files or sidecars.
std::set<std::string> file_written_photos(const ServerState& state,
                                          const std::vector<BatchKeywordPlan>& plans) {
    std::set<std::string> photos;
    for (const BatchKeywordPlan& plan : plans) {
        // A photo already found is not looked up again; plans without an action write no file and
        // are passed over.
        if (!plan.action || photos.contains(plan.action->lr_id)) continue;
        if (writes_photo_files(state, plan.action->lr_id)) photos.insert(plan.action->lr_id);
    }
    return photos;
}

// Whole nanoseconds, so the many short steps of the workers add up without rounding each to
// milliseconds; the log line divides the sums by 1e6.
std::int64_t batch_ns_since(BatchClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(BatchClock::now() - start).count();
}

// Runs one routing step of a photo; a step that throws is logged and the batch goes on.
// False when it threw.
template <class Fn>
bool routing_guarded(std::string_view what, const std::string& lr_id, Fn&& step) {
    // The steps run inside worker threads, where an exception that left the thread function would
    // end the whole process. Both handlers are needed, as a thrown value need not derive from
    // std::exception.
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        applog::durable("batch-validate: " + std::string(what) + " of " +
                        applog::escape_control(lr_id) + " failed: " + e.what());
    } catch (...) {
        applog::durable("batch-validate: " + std::string(what) + " of " +
                        applog::escape_control(lr_id) + " failed");
    }
    return false;
}

} // namespace

// Spreads the photos over the workers and returns when all are done. `plans` and `actions` serve
// the progress alone. The times are summed over the threads, so four workers busy for 100 ms each
// report 400 ms, more than the clock on the wall shows.
void route_photo_actions(ServerState& state, AppState& app, const std::vector<PhotoActions>& lists,
                         std::uint64_t plans, std::uint64_t actions, std::int64_t started,
                         RoutingTimes& times) {
    // Loaded once and shared by all workers, so a setting changed meanwhile cannot treat photos of
    // one batch differently.
    const MetaSettings settings = MetaSettings::load(state);
    std::atomic<std::size_t> next{0};
    // Plans without an action to route count as finished from the start. The subtraction is
    // unsigned, so `actions` must not exceed `plans`.
    std::atomic<std::uint64_t> routed{plans - actions};
    auto worker = [&] {
        // fetch_add hands each index to exactly one worker. All actions of a photo therefore run
        // on one thread and in plan order, and no two threads work on the same photo.
        for (std::size_t i = next.fetch_add(1); i < lists.size(); i = next.fetch_add(1)) {
            const PhotoActions& photo = lists[i];
            const FileWriteWatch watch; // a failed write marks the photo, and keeps its row
            bool routed_all = true;
            for (const keywords::KwAction& action : photo.actions) {
                // Armed anew for each action, ahead of its keyword routing; the flush in the
                // metadata step below is the other half of the pair.
                arm_lineage_deferral();
                auto at = BatchClock::now();
                routed_all &= routing_guarded("keyword routing", photo.lr_id, [&] {
                    if (before_kw_routing_for_tests) before_kw_routing_for_tests(action);
                    route_kw_action(state, action, false, started);
                });
                times.keywords_ns += batch_ns_since(at);
                at = BatchClock::now();
                // `&=` does not short-circuit, so the metadata step runs even when the keyword
                // step of this action threw.
                routed_all &= routing_guarded("metadata", photo.lr_id, [&] {
                    route_metadata_with(state, photo.lr_id, false, &settings);
                    flush_deferred_lineage(state, photo.lr_id);
                });
                times.metadata_ns += batch_ns_since(at);
                // Routing fills the second half of the bar. With 10 plans and 4 actions `routed`
                // starts at 6, and the four steps give 17/2 = 8, 9, 9 and 20/2 = 10.
                const std::uint64_t done = (plans + routed.fetch_add(1) + 1) / 2;
                app.validate_progress.with([&](ValidateProgress& p) {
                    // Workers compute `done` before they take the lock, so a smaller value may
                    // arrive after a larger one; the comparison keeps the bar from moving back.
                    if (!p.active || p.done < done) p = ValidateProgress{true, done, plans};
                    else p.total = plans;
                });
            }
            // The pending row goes away when the batch itself wrote it and each step of the photo
            // succeeded. In any other case it stays, so the photo still counts as not synced.
            if (photo.owns_sync_row && routed_all && !watch.failed())
                clear_file_sync_pending(state, photo.lr_id);
        }
    };
    const std::size_t count = std::min(ROUTING_THREADS, lists.size());
    // Declared after the settings and counters the workers use by reference. Leaving the function
    // destroys the vector first, which joins the threads while those locals still exist.
    std::vector<std::jthread> workers;
    workers.reserve(count);
    for (std::size_t t = 0; t < count; ++t) workers.emplace_back(worker);
}

// Folds the outcomes per photo into one answer. Targets "a" with status "pending" and "b" without
// a status give done 1, pending 1 and target "mixed"; equal targets keep their name, and no target
// at all gives "none".
nlohmann::json summarise_file_sync(const std::vector<nlohmann::json>& outcomes) {
    std::vector<std::string> targets;
    std::vector<std::string> skipped; // file kinds left alone because of their switch
    std::uint64_t done = 0;
    std::uint64_t pending = 0;
    for (const nlohmann::json& outcome : outcomes) {
        if (!outcome.is_object()) continue;
        // Read before the target is checked, so a photo with target "none" still reports the file
        // kind it left alone.
        if (auto kind = outcome.find("skipped"); kind != outcome.end() && kind->is_string())
            if (std::ranges::find(skipped, kind->get_ref<const std::string&>()) == skipped.end())
                skipped.push_back(kind->get<std::string>());
        auto target = outcome.find("target");
        if (target == outcome.end() || !target->is_string() || *target == "none") continue;
        const std::string name = target->get<std::string>();
        if (std::find(targets.begin(), targets.end(), name) == targets.end()) targets.push_back(name);
        auto status = outcome.find("status");
        // Anything but "pending" counts as done, a missing status included.
        if (status != outcome.end() && *status == "pending") ++pending;
        else ++done;
    }
    std::string target = targets.empty() ? "none" : targets.size() == 1 ? targets.front() : "mixed";
    nlohmann::json out{{"done", done}, {"pending", pending}, {"target", target}};
    if (!skipped.empty()) out["skipped"] = std::move(skipped);
    return out;
}

namespace {

// Keeps the key in the answer with null instead of dropping it.
nlohmann::json batch_optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

/// The keyword actions of the boxes written, gathered per photo in the order they come; each
/// photo notes whether the batch gave it its file sync row. `count` is the number of actions.
std::vector<PhotoActions> actions_by_photo(std::vector<BatchKeywordPlan>& plans,
                                           const BatchWrites& writes, std::uint64_t& count) {
    std::vector<PhotoActions> lists;
    for (BatchKeywordPlan& plan : plans) {
        // Boxes that were not saved kept their old species, so their keywords must not go out.
        if (!plan.action || !writes.wrote(plan)) continue;
        ++count;
        // Gathers the actions of a photo in one entry even when its plans are not next to each
        // other; route_photo_actions relies on this to keep a photo on one thread.
        auto it = std::find_if(lists.begin(), lists.end(),
                               [&](const PhotoActions& p) { return p.lr_id == plan.action->lr_id; });
        if (it == lists.end()) {
            lists.push_back(PhotoActions{
                plan.action->lr_id, {}, writes.sync_rows.contains(plan.action->lr_id)});
            it = std::prev(lists.end());
        }
        // Leaves `plan.action` set but emptied, so whatever still reads the action, such as the
        // count of held keywords, has to run before this.
        it->actions.push_back(std::move(*plan.action));
    }
    return lists;
}

} // namespace

// Works in a fixed order: resolve and plan on a read connection, write under the writer lock, then
// route keywords with neither held. `state` and `body` are copies of its own, as the body is
// changed here.
Result<nlohmann::json> batch_validate_blocking(ServerState state, BatchValidateBody body,
                                               std::int64_t started) {
    Result<AppState*> available = require_app(state);
    // A value, not a failure: the route answers it with status 200 and "ok": false.
    if (!available) return nlohmann::json{{"error", available.error().message}, {"ok", false}};
    AppState* app = *available;
    const auto total_start = BatchClock::now();

    // A reopen overrides what the request sent for these three keys.
    if (body.reopen) {
        body.state = "to_review";
        body.species.reset();
        body.top_candidate = false;
    }
    const KeywordInputs inputs = keyword_inputs(*app);
    const float min_conf =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });

    const ValidateProgressGuard progress_guard(*app);
    // Optional so that the connection can be given back before the function ends.
    std::optional<db::ReadGuard> conn(app->db.read_pool.lock());
    const auto resolve_start = BatchClock::now();
    ValidationTargets targets = build_validation_targets(**conn, body, min_conf);
    // Leaves before any planning or writing.
    if (body.dry_run) return dry_run_answer(targets, body.reopen);

    // Planning, on the same read connection.
    const std::uint64_t plan_count = targets.groups.size();
    std::vector<BatchKeywordPlan> plans;
    plans.reserve(targets.groups.size());
    double plans_ms = 0.0;
    for (std::size_t i = 0; i < targets.groups.size(); ++i) {
        // Planning fills the first half of the bar: with 10 groups it runs from 0 to 4, and the
        // line after the loop sets 5.
        app->validate_progress.set(ValidateProgress{true, i / 2, plan_count});
        ValidationGroup& group = targets.groups[i];
        const auto plan_start = BatchClock::now();
        BatchKeywordPlan plan;
        plan.species = group.species;
        plan.image_id = group.image_id;
        {
            // Locked per group, not for the whole loop, so other users of the taxonomy get their
            // turn in between.
            std::lock_guard tax(app->taxonomy_mutex);
            const taxonomy::TaxonomyDb* taxonomy = app->taxonomy ? &*app->taxonomy : nullptr;
            if (!group.species) {
                plan.action = keywords::plan_revert_boxes(**conn, group.detection_ids, taxonomy,
                                                          inputs.lang, inputs.detail);
            } else {
                // The image is looked up only when the automatic keyword writing is off.
                const bool write_now =
                    inputs.auto_write_keywords || image_is_lightroom(**conn, group.image_id);
                // Plans from the first box of the group, so a group must not be empty here.
                std::tie(plan.action, plan.written) = keywords::plan_validate_detail(
                    **conn, group.detection_ids.front(), group.species, write_now, taxonomy,
                    inputs.lang, inputs.detail);
            }
        }
        plans_ms += batch_ms_since(plan_start);
        // Moved after the planning calls, which still read the ids from the group.
        plan.ids = std::move(group.detection_ids);
        plans.push_back(std::move(plan));
    }
    const double resolve_ms = batch_ms_since(resolve_start);
    // Returned before the writing and the routing, which can take long and do not use it.
    conn.reset();
    app->validate_progress.set(ValidateProgress{true, plan_count / 2, plan_count});

    // Taxonomy text per species, looked up once however many plans share it. A species without a
    // text is remembered as empty; with no taxonomy loaded the map stays empty and the column is
    // written as NULL.
    std::map<std::string, std::optional<std::string>> memo;
    {
        std::lock_guard tax(app->taxonomy_mutex);
        for (const BatchKeywordPlan& plan : plans) {
            if (!plan.species || memo.contains(*plan.species)) continue;
            if (app->taxonomy) memo[*plan.species] = app->taxonomy->validated_taxonomy_json(*plan.species);
        }
    }

    // The photos routed below stay their batch's until its answer: no backlog pass and no
    // outcome writes them meanwhile.
    std::vector<std::string> routed_photos;
    for (const BatchKeywordPlan& plan : plans)
        if (plan.action) routed_photos.push_back(plan.action->lr_id);
    const FileSyncHold hold(std::move(routed_photos));
    const std::set<std::string> file_photos = file_written_photos(state, plans);

    // Writing, under the single writer.
    const auto write_start = BatchClock::now();
    double updates_ms = 0.0;
    double iucn_ms = 0.0;
    double journal_ms = 0.0;
    BatchWrites writes;
    {
        // Held for the boxes, the conservation scores and the journal together, and released at
        // the end of this block so that routing does not run under it.
        auto writer = app->db.writer.lock();
        const auto updates_start = BatchClock::now();
        writes = write_plans(*writer, body.state, plans, memo, file_photos);
        updates_ms = batch_ms_since(updates_start);
        // Nothing saved: an error, and no keyword goes out for boxes that kept their species.
        if (writes.written.empty() && !writes.not_saved.empty())
            return fail(Errc::database, writes.failure);
        // Limited to photos with a written box. A batch without any plan also gets here, with no
        // ids, and ends in an answer of zeros.
        const std::vector<std::int64_t> image_ids(writes.touched.begin(), writes.touched.end());
        auto step = BatchClock::now();
        store_iucn_for_images(*writer, TaxonomyHandle{app->taxonomy_mutex, app->taxonomy}, image_ids);
        iucn_ms = batch_ms_since(step);
        step = BatchClock::now();
        journal::record_changes_for_images(*writer, image_ids, journal::detections_changed);
        journal_ms = batch_ms_since(step);
    }
    const double write_ms = batch_ms_since(write_start);
    const std::set<std::int64_t>& touched = writes.touched;
    nlohmann::json affected = written_ids(plans, writes);

    // Photos that received a species but send no keywords, either for lack of an action or because
    // the action does not write. Collected before actions_by_photo moves the actions away.
    std::vector<std::int64_t> held_ids;
    for (const BatchKeywordPlan& plan : plans)
        if (plan.species && writes.wrote(plan) && (!plan.action || !plan.action->writes))
            held_ids.push_back(plan.image_id);
    const std::uint64_t keywords_held =
        keywords_held_photos(state, std::move(held_ids), inputs.auto_write_keywords, true);

    // Routing.
    std::uint64_t action_count = 0;
    std::vector<PhotoActions> lists = actions_by_photo(plans, writes, action_count);
    // Continues where routing takes over: 10 plans with 4 actions give (20 - 4) / 2 = 8, the value
    // the first routed action reports as well.
    app->validate_progress.set(
        ValidateProgress{true, (2 * plan_count - action_count) / 2, plan_count});
    RoutingTimes times;
    route_photo_actions(state, *app, lists, plan_count, action_count, started, times);

    const auto sync_start = BatchClock::now();
    std::vector<nlohmann::json> outcomes;
    outcomes.reserve(lists.size());
    // Asked after route_photo_actions has joined its workers, so the outcomes reflect finished
    // routing.
    for (const PhotoActions& photo : lists) outcomes.push_back(file_sync_outcome(state, photo.lr_id));
    nlohmann::json file_sync = summarise_file_sync(outcomes);
    const double file_sync_ms = batch_ms_since(sync_start);

    const double total_ms = batch_ms_since(total_start);
    stderr_line(fmt::format(
        "[wrenlo] batch-validate: {} photos, {} boxes in {:.0f} ms — resolve {:.0f} (boxes {:.0f}, "
        "plans {:.0f}) · write {:.0f} (updates {:.0f}, iucn {:.0f}, journal {:.0f}) · keywords "
        "{:.0f} · metadata {:.0f} · file_sync {:.0f} ms",
        touched.size(), affected.size(), total_ms, resolve_ms, targets.boxes_ms, plans_ms,
        write_ms, updates_ms, iucn_ms, journal_ms, static_cast<double>(times.keywords_ns) / 1e6,
        static_cast<double>(times.metadata_ns) / 1e6, file_sync_ms));

    std::optional<std::string> validated_taxonomy;
    // Follows the species of the request. It stays null when the request names none, even if
    // groups were given species of their own.
    if (body.species)
        if (auto it = memo.find(*body.species); it != memo.end()) validated_taxonomy = it->second;
    nlohmann::json answer{{"affected", std::move(affected)},
                          {"fileSync", std::move(file_sync)},
                          {"keywordsHeld", keywords_held},
                          {"keywordsQueued", action_count},
                          {"ok", true},
                          {"reopened", reopened_json(targets.reopened)},
                          {"skippedAmbiguous", targets.ambiguous},
                          {"untouched", targets.untouched},
                          {"validated", touched.size()},
                          {"validatedTaxonomy", batch_optional_json(validated_taxonomy)}};
    // Present only after a partly failed batch; a complete one leaves the key out.
    if (!writes.not_saved.empty()) answer["notSaved"] = writes.not_saved;
    return answer;
}

// Absent keys take their defaults. A wrong type is reported by finish() at the end, so the
// defaults filled in meanwhile never reach the caller.
Read<BatchValidateBody> read_batch_validate_body(const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return std::unexpected(json.error());
    JsonFields fields(*json);
    BatchValidateBody body;
    body.lr_ids = fields.text_list("lr_ids").value_or(std::vector<std::string>{});
    body.detection_ids = fields.int64_list("detection_ids").value_or(std::vector<std::int64_t>{});
    body.species = fields.text("species");
    body.state = fields.text("state").value_or(default_validated_state());
    body.top_candidate = fields.boolean("top_candidate").value_or(false);
    body.all_boxes = fields.boolean("all_boxes").value_or(false);
    body.scope_species = fields.text("scope_species");
    body.scope_breed = fields.text("scope_breed");
    // Widening to stacks is on unless the request turns it off, unlike the other switches.
    body.expand_stacks = fields.boolean("expand_stacks").value_or(true);
    body.min_conf_by_photo =
        fields.number_map("min_conf_by_photo").value_or(std::map<std::string, double>{});
    body.reopen = fields.boolean("reopen").value_or(false);
    body.scope_invert = fields.boolean("scope_invert").value_or(false);
    body.dry_run = fields.boolean("dry_run").value_or(false);
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return body;
}

Result<Response> handle_batch_validate(ServerState& state, const Request& request,
                                       StackWidening widen) {
    Read<BatchValidateBody> body = read_batch_validate_body(request);
    if (!body) return body.error().response();
    // Any other text would be stored verbatim and the boxes would drop out of every view.
    if (!is_detection_state(body->state))
        return Response::json(400, nlohmann::json{{"error", "unknown state"}, {"ok", false}}.dump());

    // Stays 0 when the widening is skipped or fails, and is reported in either case.
    std::size_t stack_expanded = 0;
    AppState* app = state.app();
    if (app != nullptr && body->detection_ids.empty() && body->expand_stacks &&
        !body->lr_ids.empty()) {
        try {
            // Works on a copy, so an exception halfway leaves the request's own list whole.
            std::vector<std::string> widened = body->lr_ids;
            // Ends with this block: batch_validate_blocking takes a read connection of its own.
            auto conn = app->db.read_pool.lock();
            std::map<std::string, bool> added = widen(state, *conn, widened);
            body->lr_ids = std::move(widened);
            // Counted before the map is moved into the body.
            stack_expanded = added.size();
            body->stack_eligible = std::move(added);
        } catch (const std::exception& e) {
            applog::durable(std::string("batch-validate: stack expansion failed: ") + e.what());
        }
    }
    // Nothing to target, so the answer is given without starting a batch or touching the progress.
    if (body->lr_ids.empty() && body->detection_ids.empty())
        return Response::json(200, nlohmann::json{{"affected", nlohmann::json::array()},
                                                  {"keywordsQueued", 0},
                                                  {"ok", true},
                                                  {"stackExpanded", stack_expanded},
                                                  {"validated", 0}}
                                       .dump());

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t started =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    // Two kinds of trouble end differently: a returned failure becomes the error answer with
    // NOTHING_SAVED, while an exception becomes a 200 with "ok": false, as boxes may already have
    // been written by then.
    nlohmann::json answer;
    try {
        Result<nlohmann::json> done = batch_validate_blocking(state, std::move(*body), started);
        if (!done) return failed_answer(NOTHING_SAVED, done.error().message);
        answer = std::move(*done);
    } catch (const std::exception& e) {
        applog::durable(std::string("batch-validate failed: ") + e.what());
        answer = nlohmann::json{{"error", "batch validation failed"}, {"ok", false}};
    } catch (...) {
        answer = nlohmann::json{{"error", "batch validation failed"}, {"ok", false}};
    }
    answer["stackExpanded"] = stack_expanded;
    return Response::json(200, answer.dump());
}

Result<Response> handle_batch_validate_tracked(ServerState& state, const Request& request,
                                               StackWidening widen) {
    Result<Response> answer = handle_batch_validate(state, request, widen);
    // Answers with an error status such as 400 are tracked too; a Result without a response is
    // not.
    if (answer) track_validation(state, static_cast<std::uint16_t>(answer->status));
    return answer;
}

Result<Response> handle_validate_progress(ServerState& state, const Request&) {
    ValidateProgress progress;
    if (AppState* app = state.app()) progress = app->validate_progress.get();
    // An inactive state is answered with zeros whatever counts it still carries.
    if (!progress.active) progress = ValidateProgress{};
    return Response::json(200, nlohmann::json{{"active", progress.active},
                                              {"done", progress.done},
                                              {"total", progress.total}}
                                   .dump());
}

} // namespace server
