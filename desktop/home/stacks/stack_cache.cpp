// The stack index cache and the alignment trigger.
#include "desktop/home/stacks/stack_cache.hpp"

#include "core/applog/applog.hpp"
#include "desktop/home/stacks/stack_align.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace server::stacks {
namespace {

// Serves stack indexes from a single cached entry. A request builds the key from the present
// state, returns the cached index when the keys match, and otherwise computes and stores a new
// one. Storing an index at the user's gap launches a detached thread that runs align_stacks with
// its own copy of the state, since it can outlive the request. The `aligning` flag admits one such
// pass at a time; a start asked for meanwhile is dropped, not queued.
void start_alignment(ServerState& state, AppState& app) {
    if (app.stack_cache.aligning.exchange(true)) return;
    app.stack_cache.alignments_started.fetch_add(1);
    std::thread([state]() mutable {
        AppState* app = state.app();
        const std::size_t count = align_stacks(state);
        if (count > 0)
            std::fprintf(stderr,
                         "[stacks] stack species: %zu detection(s) re-proposed or restored\n",
                         count);
        if (app != nullptr) app->stack_cache.aligning.store(false);
    }).detach();
}

float floor_of(AppState& app) {
    return app.settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
}

std::string key_of(AppState& app, db::Connection& conn, std::int64_t gap_ms, float floor) {
    const std::uint64_t generation = app.db.data_gen->current();
    // With generation 7, a gap of 2000 ms and a floor of 0.5 the key begins "7|2000|0.5|" and ends
    // with the fingerprint text.
    return fmt::format("{}|{}|{}|{}", generation, gap_ms, floor, lrcat_fingerprint(conn).text);
}

} // namespace

bool StackCache::note_failure(std::string_view message) {
    // Compare and replace happen in one `with` call. Only the latest message is kept, so the
    // failures A, B, A answer true three times.
    return last_failure.with([&](std::optional<std::string>& last) {
        if (last && *last == message) return false;
        last = std::string(message);
        return true;
    });
}

void log_failure(std::string_view message) {
    applog::durable(message);
}

std::string cache_key(ServerState& state, db::Connection& conn, std::int64_t gap_ms) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    return key_of(*app, conn, gap_ms, floor_of(*app));
}

std::shared_ptr<const StackIndex> current_for_gap(ServerState& state, db::Connection& conn,
                                                  std::int64_t gap_ms) {
    AppState* app = state.app();
    if (app == nullptr) return nullptr;
    StackCache& cache = app->stack_cache;
    const float floor = floor_of(*app);
    // The same floor goes into the key and into compute. The key is taken before computing, so a
    // generation change during the compute makes the next request miss.
    const std::string key = key_of(*app, conn, gap_ms, floor);
    // Only the look-up runs inside `with`; the compute comes after it, so two simultaneous misses
    // may both compute and the later store wins.
    auto hit = cache.current.with([&](const auto& entry) -> std::shared_ptr<const StackIndex> {
        if (entry && entry->first == key) return entry->second;
        return nullptr;
    });
    if (hit) return hit;

    const auto started = std::chrono::steady_clock::now();
    Result<StackIndex> built = compute(conn, gap_ms, floor);
    if (!built) {
        const std::string& message = built.error().message;
        if (cache.note_failure(message))
            log_failure("[stacks] compute failed, grids shown without stacks: " + message);
        else
            std::fprintf(stderr, "[stacks] compute failed: %s\n", message.c_str());
        return nullptr;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    std::fprintf(stderr, "[stacks] %zu stacks over %zu photos in %lld ms (gap %lld ms)\n",
                 built->stacks.size(), built->catalog_of.size(), static_cast<long long>(elapsed),
                 static_cast<long long>(gap_ms));
    // After a success, a repeat of the earlier failure counts as new and is logged durably again.
    cache.last_failure.set(std::nullopt);
    auto index = std::make_shared<const StackIndex>(std::move(*built));
    cache.current.set(std::pair{key, index});
    // An index for another gap also replaces the cached entry but starts no pass.
    if (gap_ms == app->stack_settings.gap_ms()) start_alignment(state, *app);
    return index;
}

std::shared_ptr<const StackIndex> current(ServerState& state, db::Connection& conn) {
    AppState* app = state.app();
    if (app == nullptr || !app->stack_settings.enabled()) return nullptr;
    return current_for_gap(state, conn, app->stack_settings.gap_ms());
}

} // namespace server::stacks
