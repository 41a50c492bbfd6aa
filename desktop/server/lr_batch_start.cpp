// Lightroom batch start and catalog opening.
#include "desktop/server/lr_batch_start.hpp"
#include "desktop/server/pending_action.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/api/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/analyzed_count.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/batch_state.hpp"
#include "desktop/server/lr_link.hpp"
#include "desktop/server/lr_scope.hpp"
#include "desktop/server/lrcat_paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>

namespace server {

// Starts an analysis batch on the Lightroom catalog, and opens a requested catalog while sparing a
// busy Lightroom when asked to. A batch start resolves the selection to photo ids, arms the scope,
// publishes a running BatchState under batch_mutex and only then queues the action carrying the
// scope's token and count. Opening gathers facts about the connection and the reported catalog,
// turns them into one decision, may wait once for a heartbeat, and either answers at once or asks
// the host to switch.
void start_lr_batch(const ServerState& state, const std::string& work,
                    const lrcat::LrSelection& selection) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Counted before the action is queued, so photos analyzed by this batch are not part of its
    // starting figure.
    const std::uint64_t baseline = analyzed_count_active(state);
    std::string name = app->lr_open_catalog.get().value_or("");
    if (name.empty()) name = "Lightroom";
    std::vector<std::string> ids;
    if (auto path = lrcat_path_for(state, std::nullopt))
        ids = resolve_lr_scope_ids(state, *path, selection);
    // An empty selection is normal and passes silently; only a selection that resolves to nothing
    // is reported, and the batch still starts.
    if (!selection.is_empty() && ids.empty())
        std::cerr << fmt::format("[wrenlo] start_lr: la sélection ({} élément(s)) ne résout "
                                 "aucune photo — lot vide plutôt que catalogue entier\n",
                                 selection.nodes.size());
    auto [token, count] = arm_lr_scope(state, std::move(ids));
    {
        std::lock_guard lock(app->work.batch_mutex);
        // Built whole and moved in under the lock, so no field of an earlier run survives and
        // readers holding the mutex never see a half-filled state.
        BatchState fresh;
        // fetch_add returns the value before the increment, so each run takes a different id.
        fresh.run_id = app->work.batch_run_counter.fetch_add(1);
        fresh.status = BatchStatus::running;
        fresh.control = BatchControl::run;
        fresh.kind = "lr";
        fresh.scope = work;
        fresh.name = std::move(name);
        fresh.selection = selection;
        fresh.started_at = unix_seconds_now();
        fresh.analyzed_at_start = baseline;
        app->work.batch = std::move(fresh);
    }
    // Pushed last and outside the lock: whoever takes the action finds the batch already marked
    // running.
    state.push_action(PendingAction::AnalyzeCatalog{work, token, count});
}

namespace {

enum class OpenDecision { already_open, wait, busy_same, busy_unknown, switch_catalog };

struct OpenFacts {
    bool fresh = false;
    std::optional<bool> same; ///< nothing: no catalog path on record
};

OpenFacts open_facts(const ServerState& state, const std::string& path) {
    OpenFacts facts;
    facts.fresh = lr_is_connected(state);
    if (AppState* app = state.app())
        if (auto reported = app->lr_catalog_path.get())
            facts.same = same_catalog_file(*reported, path);
    return facts;
}

// wait can come only from a call with waited false, so the second call always settles. With a
// silent plugin, Lightroom running, and waited and spare_busy_lr both true, a same of true gives
// busy_same, no value gives busy_unknown and false gives switch_catalog. Without spare_busy_lr all
// three switch.
OpenDecision decide_open(const OpenFacts& facts, bool lr_running, bool waited, bool spare_busy_lr) {
    // An unknown catalog compares unequal to true, so a connected plugin with no path on record
    // leads to a switch.
    if (facts.fresh)
        return facts.same == true ? OpenDecision::already_open : OpenDecision::switch_catalog;
    if (!waited && lr_running) return OpenDecision::wait;
    if (waited && lr_running && spare_busy_lr) {
        if (!facts.same) return OpenDecision::busy_unknown;
        if (*facts.same) return OpenDecision::busy_same;
    }
    return OpenDecision::switch_catalog;
}

std::string reported_path(const ServerState& state) {
    AppState* app = state.app();
    return app ? app->lr_catalog_path.get().value_or("") : "";
}

} // namespace

nlohmann::json open_catalog_path_as(const ServerState& state, const std::string& path,
                                    bool spare_busy_lr) {
    const std::string quoted = common::debug_quoted(path);
    // Checked first, so a bad path is refused before the host is asked anything.
    if (!catalogue_lrcat_valide(path)) {
        applog::durable(fmt::format("catalog/open: refused, not an existing .lrcat (moved? "
                                    "volume unplugged?) — {}",
                                    quoted));
        return {{"error", "not_a_catalog"}, {"ok", false}, {"path", path}};
    }
    auto host = lightroom_host(state);
    const bool lr_running = lr_process_running(*host);
    bool waited = false;
    OpenDecision decision = decide_open(open_facts(state, path), lr_running, false, spare_busy_lr);
    if (decision == OpenDecision::wait) {
        applog::durable(fmt::format("catalog/open: LR running but no fresh heartbeat; waiting to "
                                    "learn its catalog before {}",
                                    quoted));
        // At most 40 times 300 ms, or 12 seconds of sleep, on the calling thread; a heartbeat ends
        // it early.
        for (int i = 0; i < 40; ++i) {
            host->sleep_for(std::chrono::milliseconds(300));
            if (lr_is_connected(state)) break;
        }
        waited = true;
        // The facts are read again, since the wait may have brought a connection and a catalog
        // path.
        decision = decide_open(open_facts(state, path), lr_running, waited, spare_busy_lr);
    }
    switch (decision) {
    case OpenDecision::already_open:
        applog::durable(fmt::format("catalog/open: {} already open, not reopened", quoted));
        return {{"already_open", true}, {"ok", true}, {"path", path}};
    case OpenDecision::busy_same:
        applog::durable(fmt::format("catalog/open: {} is the catalog LR last reported, but its "
                                    "plugin is silent (LR busy?) — NOT killing Lightroom",
                                    quoted));
        return {{"error", "lr_busy_same_catalog"}, {"ok", false}, {"path", path}};
    case OpenDecision::busy_unknown:
        applog::durable(fmt::format("catalog/open: LR running, plugin silent, catalog unknown "
                                    "(cur={}) — no proof it holds another catalog, NOT killing "
                                    "Lightroom for {}",
                                    common::debug_quoted(reported_path(state)), quoted));
        return {{"error", "lr_busy_unknown_catalog"}, {"ok", false}, {"path", path}};
    // Only switch_catalog gets here, as the second decision cannot be wait.
    default:
        break;
    }
    if (lr_is_connected(state))
        applog::durable(fmt::format("catalog/open: connected on another catalog (or no path on "
                                    "record): cur={} target={} — proceeding to switch/relaunch",
                                    common::debug_quoted(reported_path(state)), quoted));
    applog::durable(fmt::format("catalog/open: opening {} (lr_running={})", quoted, lr_running));
    // The switch goes through this machine's Lightroom host; where it cannot switch, the
    // refusal is answered instead of a success nobody can deliver.
    auto switched = host->switch_catalog(path);
    if (!switched) {
        applog::durable(
            fmt::format("catalog/open: could not open {}: {}", quoted, switched.error().message));
        return {{"error", "lr_open_failed"},
                {"message", switched.error().message},
                {"ok", false},
                {"path", path}};
    }
    return {{"ok", true}, {"path", path}};
}

} // namespace server
