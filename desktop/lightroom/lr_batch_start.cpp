// Lightroom batch start and catalog opening.
#include "desktop/lightroom/lr_batch_start.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/lightroom/pending_action.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lightroom/analyzed_count.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>

namespace server {

// Starts batches fed by the Lightroom plug-in and gets Lightroom to open a given catalog. Starting
// a batch resolves the selection to photo ids, arms them as the scope, resets the batch state and
// only then queues the plug-in's action, so the action cannot be picked up before the state it
// belongs to exists. Opening a catalog combines a process probe with what the plug-in last
// reported, waits if the two leave doubt, and then either answers at once or has the host switch.
// The plug-in's connection and last reported path live in shared state that can change during that
// wait.
void start_lr_batch(const ServerState& state, const std::string& work,
                    const lrcat::LrSelection& selection) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Taken before the batch starts, so that analyzed_at_start is the level from which its
    // progress can be measured.
    const std::uint64_t baseline = analyzed_count_active(state);
    std::string name = app->lr_open_catalog.get().value_or("");
    if (name.empty()) name = "Lightroom";
    std::vector<std::string> ids;
    // Without a known catalog path the ids stay empty, and a selection that was not empty then
    // gets the warning below.
    if (auto path = lrcat_path_for(state, std::nullopt))
        ids = resolve_lr_scope_ids(state, *path, selection);
    if (!selection.is_empty() && ids.empty())
        std::cerr << fmt::format("[wrenlo] start_lr: la sélection ({} élément(s)) ne résout "
                                 "aucune photo — lot vide plutôt que catalogue entier\n",
                                 selection.nodes.size());
    // The ids are moved away here; from now on use count, not ids.size(). The token goes into the
    // queued action together with the count, tying the action to this armed scope.
    auto [token, count] = arm_lr_scope(state, std::move(ids));
    start_batch(app->work, "lr", std::move(name), [&](BatchState& fresh) {
        fresh.scope = work;
        fresh.selection = selection;
        fresh.analyzed_at_start = baseline;
    });
    state.push_action(PendingAction::AnalyzeCatalog{work, token, count});
}

namespace {

enum class OpenDecision { already_open, wait, busy_same, busy_unknown, switch_catalog };

// What is known about Lightroom's catalog at one moment. It goes stale as soon as the plug-in
// reports again, so it is gathered anew for each decision.
struct OpenFacts {
    bool fresh = false;
    std::optional<bool> same; ///< nothing: no catalog path on record
};

OpenFacts open_facts(const ServerState& state, const std::string& path) {
    OpenFacts facts;
    facts.fresh = lr_is_connected(state);
    // The path is read even when the plug-in is not connected: the last report is then the only
    // hint as to which catalog a silent Lightroom holds.
    if (AppState* app = state.app())
        if (auto reported = app->lr_catalog_path.get())
            facts.same = same_catalog_file(*reported, path);
    return facts;
}

// A fresh connection settles the matter: the same file is already_open, while another or an
// unknown one means a switch. Without it, a running Lightroom first yields wait. After the wait,
// spare_busy_lr decides: when set, an unknown or equal catalog gives a busy answer; when not set,
// or when the catalog is known to differ, the switch goes ahead. With waited true the result is
// never wait, so the caller needs just one round.
OpenDecision decide_open(const OpenFacts& facts, bool lr_running, bool waited, bool spare_busy_lr) {
    if (facts.fresh)
        return facts.same == true ? OpenDecision::already_open : OpenDecision::switch_catalog;
    if (!waited && lr_running) return OpenDecision::wait;
    if (waited && lr_running && spare_busy_lr) {
        if (!facts.same) return OpenDecision::busy_unknown;
        if (*facts.same) return OpenDecision::busy_same;
    }
    return OpenDecision::switch_catalog;
}

/// The catalog path the plug-in last reported, as the log lines write it: None or Some("…").
std::string reported_path_text(const ServerState& state) {
    AppState* app = state.app();
    std::optional<std::string> reported = app ? app->lr_catalog_path.get() : std::nullopt;
    return reported ? fmt::format("Some({})", common::debug_quoted(*reported)) : "None";
}

/// One probe of the Lightroom process; a probe that fails counts as not running.
bool lr_running_once(platform::LightroomHost& host) {
    try {
        return lr_process_running(host);
    } catch (const std::exception&) {
        // Taken as not running, a silent Lightroom brings neither the wait nor a busy answer, and
        // the decision falls to switch_catalog.
        return false;
    }
}

// 40 rounds of 300 ms make at most 12 seconds of sleep before a silent plug-in is given up on.
constexpr int OPEN_WAIT_ROUNDS = 40;
constexpr auto OPEN_WAIT_STEP = std::chrono::milliseconds(300);

} // namespace

nlohmann::json open_catalog_path_as(const ServerState& state, const std::string& path,
                                    bool spare_busy_lr) {
    // Drops the host's error; callers that must tell the kinds of failure apart use
    // open_catalog_path.
    return open_catalog_path(state, path, spare_busy_lr).answer;
}

CatalogOpenOutcome open_catalog_path(const ServerState& state, const std::string& path,
                                     bool spare_busy_lr) {
    const std::string quoted = common::debug_quoted(path);
    // Checked before the host is touched, so a wrong path cannot cause a running Lightroom to be
    // closed.
    if (!catalogue_lrcat_valide(path)) {
        open_in_lr_log(fmt::format("catalog/open: refused, not an existing .lrcat (moved? "
                                   "volume unplugged?) — {}",
                                   quoted));
        return {nlohmann::json{{"error", "not_a_catalog"}, {"ok", false}, {"path", path}},
                std::nullopt};
    }
    auto host = lightroom_host(state);
    const bool lr_running = lr_running_once(*host);
    OpenDecision decision = decide_open(open_facts(state, path), lr_running, false, spare_busy_lr);
    if (decision == OpenDecision::wait) {
        open_in_lr_log(fmt::format("catalog/open: LR running but no fresh heartbeat; waiting to "
                                   "learn its catalog before {}",
                                   quoted));
        // No lock is held while waiting: the heartbeat route keeps stamping meanwhile.
        for (int i = 0; i < OPEN_WAIT_ROUNDS; ++i) {
            host->sleep_for(OPEN_WAIT_STEP);
            // Ends the wait at the first sign of the plug-in: a heartbeat seen after the fifth
            // round costs 1.5 seconds, not 12.
            if (lr_is_connected(state)) break;
        }
        // The facts are gathered again since the plug-in may have reported during the wait, which
        // can turn the result into already_open. The process probe is the one from before the
        // wait.
        decision = decide_open(open_facts(state, path), lr_running, true, spare_busy_lr);
    }
    switch (decision) {
    case OpenDecision::already_open:
        open_in_lr_log(fmt::format("catalog/open: {} already open, not reopened", quoted));
        return {nlohmann::json{{"already_open", true}, {"ok", true}, {"path", path}}, std::nullopt};
    case OpenDecision::busy_same:
        open_in_lr_log(fmt::format("catalog/open: {} is the catalog LR last reported, but its "
                                   "plugin is silent (LR busy?) — NOT killing Lightroom",
                                   quoted));
        return {nlohmann::json{{"error", "lr_busy_same_catalog"}, {"ok", false}, {"path", path}},
                std::nullopt};
    case OpenDecision::busy_unknown:
        open_in_lr_log(fmt::format("catalog/open: LR running, plugin silent, catalog unknown "
                                   "(cur={}) — no proof it holds another catalog, NOT killing "
                                   "Lightroom for {}",
                                   reported_path_text(state), quoted));
        return {nlohmann::json{{"error", "lr_busy_unknown_catalog"}, {"ok", false}, {"path", path}},
                std::nullopt};
    // Only switch_catalog gets here, as wait was resolved above.
    default:
        break;
    }
    // Affects the log alone; the switch follows either way.
    if (lr_is_connected(state))
        open_in_lr_log(fmt::format("catalog/open: connected on another catalog (or no path on "
                                   "record): cur={} target={} — proceeding to switch/relaunch",
                                   reported_path_text(state), quoted));
    open_in_lr_log(fmt::format("catalog/open: opening {} (lr_running={})", quoted, lr_running));
    // The host receives the path as one argument. A switch it cannot start is answered as a
    // failure: nobody would otherwise learn that no catalog was opened.
    Result<void> switched;
    // An exception becomes an ordinary error, so thrown and returned failures share the branches
    // below and the caller always gets an answer.
    try {
        switched = host->switch_catalog(path);
    } catch (const std::exception& e) {
        switched = fail(Errc::internal, e.what());
    }
    // Must come before the general failure branch, which would otherwise report a Lightroom that
    // would not close as lr_open_failed.
    if (!switched && switched.error().code == Errc::busy)
        return {nlohmann::json{{"error", "lr_close_blocked"}, {"ok", false}}, switched.error()};
    if (!switched) {
        // Control characters are escaped for the log line only; the answer carries the message as
        // the host gave it.
        open_in_lr_log(fmt::format("catalog/open: could not open {}: {}", quoted,
                                   applog::escape_control(switched.error().message)));
        return {nlohmann::json{{"detail", switched.error().message},
                               {"error", "lr_open_failed"},
                               {"ok", false}},
                switched.error()};
    }
    return {nlohmann::json{{"ok", true}, {"path", path}}, std::nullopt};
}

void clear_lr_restart_flags(AppState& app) {
    // One lock covers both flags, so code reading them under batch_mutex never sees just one of
    // them cleared.
    std::lock_guard lock(app.work.batch_mutex);
    app.work.batch.recovering_lr = false;
    app.work.batch.recycling_lr = false;
}

void clear_lr_restart_flags(const ServerState& state) {
    // Does nothing when the state has no app.
    if (AppState* app = state.app()) clear_lr_restart_flags(*app);
}

} // namespace server
