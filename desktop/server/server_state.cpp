// The shared state handle of the local server and its construction over the database.
#include "desktop/server/server_state.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/species_current/species_current.hpp"
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/ingest/diag_dump_dir.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/metadata/held_stem_lookup.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/update_channel.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/server/work_runners_table.hpp"
#include "desktop/settings/reset_routes.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <cstdio>
#include <system_error>

namespace server {

// Every copy of a ServerState points to one Shared, so copying the handle is cheap and all copies
// see the same AppState. The const covers the pointer, not what it points to, which is why const
// methods such as push_action can still change the AppState. `app` is null in a state built
// without a database.
struct ServerState::Shared {
    ServerOptions options;
    PageEventSink page_events;
    DatabaseHooks hooks;
    std::shared_ptr<AppState> app;
};

ServerState::ServerState() : ServerState(ServerOptions{}) {}

// Builds a state without a database: app() is null, the enqueue methods return 0, and the other
// methods that need the AppState do nothing or answer false. The hooks are the caller's and may be
// empty.
ServerState::ServerState(ServerOptions options, PageEventSink page_events, DatabaseHooks hooks)
    : shared_(std::make_shared<const Shared>(
          Shared{std::move(options), std::move(page_events), std::move(hooks), nullptr})) {}

namespace {

// The built-in country index is the same for every state of the process: parsed once (about
// 100 ms), then shared read-only.
Result<std::shared_ptr<const geo::GeoIndex>> bundled_geo_index() {
    // A function-local static is initialised once, and threads that arrive meanwhile wait for it.
    // A failure is kept as well: later states get the same error without another try.
    static const Result<std::shared_ptr<const geo::GeoIndex>> loaded =
        []() -> Result<std::shared_ptr<const geo::GeoIndex>> {
        auto index = geo::load_bundled();
        if (!index) return std::unexpected(index.error());
        return std::make_shared<const geo::GeoIndex>(std::move(*index));
    }();
    return loaded;
}

// The cloud link's reader of stored settings: a blank or missing value is nothing.
SettingLookup cloud_settings(const std::shared_ptr<AppState>& app) {
    // The lookup goes to the LrCloudState that the AppState itself owns. A strong pointer kept
    // there would close a cycle, and the AppState would never be freed.
    std::weak_ptr<AppState> weak = app;
    return [weak](std::string_view key) -> std::optional<std::string> {
        auto held = weak.lock();
        if (!held) return std::nullopt;
        // Each lookup takes the writer, so it waits while a write is in progress.
        auto guard = held->db.writer.lock();
        std::string value = database_migrations::get_setting(guard.conn(), key, "");
        if (value.empty()) return std::nullopt;
        return value;
    };
}

// The database steps of the server start, over the writer.
DatabaseHooks hooks_for(const std::shared_ptr<AppState>& app) {
    // The hooks hold the AppState weakly, so a copied hook does not keep the database open. Each
    // call locks the pointer for its own duration, so the AppState cannot vanish half-way. Once it
    // is gone, the hooks that return a Result answer Errc::unavailable, record_launch does nothing
    // and analysis_running says false.
    std::weak_ptr<AppState> weak = app;
    DatabaseHooks hooks;
    hooks.get_setting = [weak](std::string_view key,
                               std::string_view fallback) -> Result<std::string> {
        auto app = weak.lock();
        if (!app) return fail(Errc::unavailable, "server state released");
        auto guard = app->db.writer.lock();
        return database_migrations::get_setting(guard.conn(), key, fallback);
    };
    hooks.set_setting = [weak](std::string_view key, std::string_view value) -> Result<void> {
        auto app = weak.lock();
        if (!app) return fail(Errc::unavailable, "server state released");
        auto guard = app->db.writer.lock();
        return database_migrations::set_setting(guard.conn(), key, value);
    };
    hooks.read_db_threads = [weak]() -> Result<std::int64_t> {
        auto app = weak.lock();
        if (!app) return fail(Errc::unavailable, "server state released");
        auto guard = app->db.writer.lock();
        auto rows = guard.conn().query("SELECT current_setting('threads')::BIGINT");
        if (!rows) return std::unexpected(rows.error());
        // The row count is checked before the first cell is read; no row and no value end in the
        // same error.
        auto value = rows->row_count() > 0 ? rows->get_int64(0, 0) : std::nullopt;
        if (!value) return fail(Errc::internal, "threads setting unreadable");
        return *value;
    };
    hooks.set_db_threads = [weak](std::int64_t threads) -> Result<void> {
        auto app = weak.lock();
        if (!app) return fail(Errc::unavailable, "server state released");
        // Refused before the writer is taken, so 0 or a negative count neither waits nor reaches
        // the database.
        if (threads < 1) return fail(Errc::invalid_argument, "thread count below 1");
        auto guard = app->db.writer.lock();
        // An integer, so formatting it into the statement cannot change what it does.
        return guard.conn().exec(fmt::format("SET threads = {}", threads));
    };
    hooks.record_launch = [weak]() {
        auto app = weak.lock();
        if (!app) return;
        auto guard = app->db.writer.lock();
        auto& conn = guard.conn();
        const auto device =
            init_usage_stats(database_migrations::get_setting(conn, "usage_stats_enabled", "0"),
                              database_migrations::get_setting(conn, "usage_stats_device", ""));
        // Stored only when init_usage_stats hands back a value; otherwise the row stays as it is.
        if (device) (void)database_migrations::set_setting(conn, "usage_stats_device", *device);
        // A missing row reads as "", which is not "1", and so counts as a first launch.
        const bool first =
            database_migrations::get_setting(conn, "usage_stats_launched", "") != "1";
        // The event waits in the queue; "usage_stats_launched" is written only once the sender
        // has delivered it, so a first launch whose event never left still counts as first.
        track_usage("launch", nlohmann::json{{"first", first}});
    };
    // A paused batch counts as running here, although it does not hold back an exit. Only
    // batch_mutex is taken, so the answer does not wait for the database writer.
    hooks.analysis_running = [weak]() {
        auto app = weak.lock();
        if (!app) return false;
        std::lock_guard lock(app->work.batch_mutex);
        return app->work.batch.status == BatchStatus::running ||
               app->work.batch.status == BatchStatus::paused;
    };
    return hooks;
}

// The decision index is loaded as the taxonomy is installed, before anyone shares the handle,
// so that no identification or background tick pays for it; a failed load is left to the
// first decision, which tries again.
void preload_decision_index(const std::optional<taxonomy::TaxonomyDb>& taxonomy) {
    if (!taxonomy) return;
    if (auto loaded = taxonomy->load_decision_index_now(); !loaded)
        applog::durable("[taxonomy] decision index not loaded with the taxonomy: " +
                        loaded.error().message);
}

} // namespace

// Works in a fixed order: finish an interrupted reset, read the settings, build the AppState from
// them, attach its parts, wrap it in the shared handle, then install the current species names. A
// failed reset, country index or decision index is reported and the state is created all the same.
CreatedState ServerState::create(CreateArgs args) {
    const EnvLookup env = args.env ? args.env : process_env();
    ServerSettings settings;
    StackSettings stack_settings;
    std::shared_ptr<server::MobileState> mobile;
    {
        // The guard belongs to the writer inside args.handles, which is moved into the AppState
        // further down. The block makes sure it is released before that move.
        auto guard = args.handles.writer.lock();
        // A reset stopped half-way is finished before anything reads the photos it left.
        if (auto finished = finish_pending_admin_reset(guard.conn()); !finished)
            applog::durable("[reset] the interrupted reset could not be finished: " +
                            finished.error().message);
        else if (*finished)
            applog::durable("[reset] an interrupted reset was finished");
        // The loaders capture locals by reference, which holds because they run only inside
        // load_server_settings below. They use the connection already held and do not take the
        // writer again. What they load is kept in `mobile` and `stack_settings` until the AppState
        // exists.
        SettingsLoaders loaders;
        loaders.mobile_state = [&](db::Connection& conn) {
            mobile = server::MobileState::load(conn);
        };
        loaders.stack_settings = [&](db::Connection& conn) {
            stack_settings = StackSettings::load(conn);
        };
        loaders.install_id = [](db::Connection& conn) { (void)server::install_id(conn); };
        settings = load_server_settings(guard.conn(), update_channel(), env, loaders);
    }
    preload_decision_index(args.taxonomy);
    // The sender goes into the AppState and the receiver back to the caller, so a receiver exists
    // before the first event can be sent.
    auto [sender, receiver] = rt::broadcast<UIEvent>(ui_event_capacity);
    // Copied now because `settings` is moved into the AppState on the next statement, while the
    // flag is still needed below.
    const bool diag_dump = settings.diag_dump;
    auto app = std::make_shared<AppState>(std::move(args.handles), std::move(args.taxonomy),
                                          args.thumbs_dir, std::move(settings), std::move(sender),
                                          ingest_permits(env));
    set_import_switches(app->import_switches, app->settings.get());
    xmp::set_held_stem_lookup(held_stem_lookup(app));
    app->work_runners = program_work_runners();
    app->stack_settings = stack_settings;
    app->mobile = std::move(mobile);
    app->lrcloud = std::make_shared<server::LrCloudState>(
        app->settings.get().lrcloud_connected, cloud_settings(app));
    app->home_slot = std::make_shared<home_index::HomeIndexSlot>();
    app->response_cache = std::make_shared<home_cache::ResponseCache>();
    // The index is not required: on failure geo_index keeps its initial value and the start goes
    // on.
    if (auto index = bundled_geo_index())
        app->geo_index = *index;
    else
        stderr_line("[wrenlo] geo index failed to load: " + index.error().message);

    if (diag_dump) {
        // Diagnostic dumps of the previous run are dropped; a failure leaves them in place.
        std::error_code ec;
        // The overload with an error_code reports a failure there instead of throwing, so it
        // cannot stop the start.
        std::filesystem::remove_all(diag_dump_dir(*app), ec);
    }

    auto shared = std::make_shared<Shared>();
    shared->options = std::move(args.options);
    shared->page_events = std::move(args.page_events);
    // Must come before `app` is moved on the next line: made from the emptied pointer, the hooks
    // would behave as if the state had already been released.
    shared->hooks = hooks_for(app);
    shared->app = std::move(app);
    ServerState state(std::shared_ptr<const Shared>(std::move(shared)));
    {
        // The stored current names serve until the start-up repairs refresh them.
        auto guard = state.app()->db.writer.lock();
        // The block gives the writer back before the state is returned to the caller.
        species_current::install(species_current::CurrentMap::load(guard.conn()));
    }
    return CreatedState{std::move(state), std::move(receiver)};
}

const ServerOptions& ServerState::options() const {
    return shared_->options;
}

const DatabaseHooks& ServerState::hooks() const {
    return shared_->hooks;
}

// A borrowed pointer, valid only while some copy of the handle lives. Work that may outlast the
// handles should keep weak_app() and lock it when needed.
AppState* ServerState::app() const {
    return shared_->app.get();
}

// Turns the null of a state without a database into an error that a caller can pass on.
Result<AppState*> require_app(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "database not available");
    return app;
}

// Does not keep the database open. Without an AppState the result is empty, and lock() on it gives
// null.
std::weak_ptr<AppState> ServerState::weak_app() const {
    return shared_->app;
}

void ServerState::emit(std::string_view name, const nlohmann::json& payload) const {
    // A state built without a page sink drops the event silently.
    if (!shared_->page_events) return;
    try {
        shared_->page_events(name, payload);
    } catch (...) {
        // A page that cannot be reached must not fail the caller.
    }
}

void ServerState::send_ui(UIEvent event) const {
    // The result of the send is dropped, so the caller does not learn whether the event went
    // through.
    if (AppState* app = this->app()) (void)app->events.send(std::move(event));
}

// The action is in the list before the waiters are woken, so a woken waiter can find it. The
// wake-up comes after the block, when pending_mutex is free again and the waiter need not queue
// for it.
void ServerState::push_action(PendingAction action) const {
    AppState* app = this->app();
    if (app == nullptr) return;
    {
        std::lock_guard lock(app->pending_mutex);
        app->pending_actions.push_back(std::move(action));
    }
    app->pending_notify.notify_waiters();
}

// Passing nothing removes the taxonomy; sync_species_current then returns early and the installed
// names stay as they were.
void ServerState::set_taxonomy(std::optional<taxonomy::TaxonomyDb> taxonomy) const {
    AppState* app = this->app();
    if (app == nullptr) return;
    // Loaded while the new taxonomy is still private to this call, so readers of the old one are
    // not held up by taxonomy_mutex meanwhile.
    preload_decision_index(taxonomy);
    {
        std::lock_guard lock(app->taxonomy_mutex);
        // reset() destroys the old taxonomy first, so the new one is moved into an empty optional,
        // not assigned over a live object. Both steps share one lock, so no reader that takes it
        // sees the gap between them.
        app->taxonomy.reset();
        app->taxonomy = std::move(taxonomy);
    }
    // Called after the block because it takes taxonomy_mutex itself; inside, the same thread would
    // lock it a second time.
    sync_species_current();
}

// Runs in two steps: copy the renames out under taxonomy_mutex, then write them and install the
// map under the writer. The local `renames` carries the data from one lock to the other.
void ServerState::sync_species_current() const {
    AppState* app = this->app();
    if (app == nullptr) return;
    std::vector<taxonomy::RenamedSpecies> renames;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return;
        auto listed = app->taxonomy->renamed_species();
        // Returning here leaves both the stored table and the installed map unchanged, so an
        // unreadable taxonomy does not wipe the known names.
        if (!listed) {
            applog::durable(fmt::format("[species] unreadable renames in the taxonomy: {}",
                                        listed.error().message));
            return;
        }
        renames = std::move(*listed);
    }
    // The taxonomy lock is never held together with the writer lock.
    auto guard = app->db.writer.lock();
    // A result of 0 is a success without news and logs nothing; only a failure or a positive count
    // leaves a line.
    auto written = species_current::refresh(guard.conn(), renames);
    if (!written)
        applog::durable(
            fmt::format("[species] species_current not written: {}", written.error().message));
    else if (*written > 0)
        applog::durable(
            fmt::format("[species] {} former names linked to their current name", *written));
    // Installed also after a failed refresh: the table then still holds the previous rows.
    species_current::install(species_current::CurrentMap::load(guard.conn()));
}

// Without a database nothing is queued: the work is dropped and 0 returned, so a caller that needs
// it to run must check for 0.
std::uint64_t ServerState::enqueue_batch(std::string_view kind, std::string source,
                                         QueuedWork work) const {
    AppState* app = this->app();
    if (app == nullptr) return 0;
    return app->work.enqueue_batch(kind, std::move(source), std::move(work));
}

std::uint64_t ServerState::enqueue_batch_in_chain(std::string_view kind, std::string source,
                                                  QueuedWork work,
                                                  std::optional<BatchChain> chain) const {
    AppState* app = this->app();
    if (app == nullptr) return 0;
    return app->work.enqueue_batch_in_chain(kind, std::move(source), std::move(work),
                                            std::move(chain));
}

// A state without a database answers false for every id, including the 0 its own enqueue methods
// return.
bool ServerState::is_queued(std::uint64_t id) const {
    AppState* app = this->app();
    return app != nullptr && app->work.is_queued(id);
}

} // namespace server
