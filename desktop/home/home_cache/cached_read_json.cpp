// The request side (gate around the lookup, stale allowance, flight) and the computation side
// (gate, generation, read connection, served-stale marker) of the dashboard frame.
#include "desktop/home/home_cache/cached_read_json.hpp"

#include "core/db/read_pool.hpp"
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/background_activity.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace server::home_cache {
namespace {

/// While analyses write, older bodies may be served for a while instead of recomputing after
/// every write.
bool stale_allowed(const ServerState& state, AppState& app) {
    {
        std::lock_guard lock(app.work.batch_mutex);
        if (app.work.batch.active()) return true;
    }
    return background_writing(state);
}

struct Computed {
    FlightOutcome outcome;
    std::uint64_t generation = 0;
    std::chrono::nanoseconds compute{0};
};

Computed failed(std::string text) {
    Computed out;
    out.outcome.state = FlightOutcome::State::failed;
    out.outcome.error = std::move(text);
    return out;
}

/// Runs the view on this thread with the gate shared and a read connection. The generation
/// noted before the computation (or the older one of an index build served meanwhile) goes with
/// the body, so data written during the computation makes the entry stale at once.
Computed compute_view(AppState& app, const ResponseCache& cache, const View& view) {
    std::shared_lock gate(app.removal_gate);
    const std::uint64_t noted = app.db.data_gen->current();
    const std::uint64_t started = cache.now();
    Result<nlohmann::json> value = std::unexpected(Error{});
    std::optional<std::uint64_t> served_stale;
    {
        db::ReadGuard conn = app.db.read_pool.lock();
        (void)home_index::take_served_stale();
        try {
            value = view(conn.conn());
        } catch (const std::exception& e) {
            value = std::unexpected(
                Error{Errc::internal, std::string("the view computation failed: ") + e.what()});
        } catch (...) {
            value = std::unexpected(Error{Errc::internal, "the view computation failed"});
        }
        served_stale = home_index::take_served_stale();
    }
    if (!value) return failed(std::move(value.error().message));
    Computed out;
    out.outcome.state = FlightOutcome::State::done;
    out.outcome.body = std::make_shared<const std::string>(
        value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    out.outcome.marked = served_stale.has_value();
    out.generation = served_stale && *served_stale < noted ? *served_stale : noted;
    const std::uint64_t ended = cache.now();
    out.compute = std::chrono::milliseconds(ended > started ? ended - started : 0);
    return out;
}

} // namespace

Result<Response> cached_read_json(ServerState& state, std::string_view path, KeyParams params,
                                  std::string_view extra, const View& view) {
    AppState* app = state.app();
    if (app == nullptr || !app->response_cache) {
        return Response::text(503, "the server state is not ready");
    }
    const std::shared_ptr<ResponseCache> cache = app->response_cache;
    const std::string key = cache_key(path, std::move(params), extra);
    // Decided before the gate so that the batch lock is never taken inside it.
    const bool allow_stale = stale_allowed(state, *app);
    {
        std::shared_lock gate(app->removal_gate);
        if (auto hit = cache->get_marked(key, app->db.data_gen->current(), allow_stale))
            return json_response(hit->first, hit->second);
    }

    std::unique_ptr<InflightSlot> slot;
    auto flight = cache->join_or_register(key);
    if (auto* channel = std::get_if<std::shared_ptr<FlightChannel>>(&flight)) {
        if (auto outcome = ResponseCache::wait(**channel)) return computed_response(*outcome);
        // The leader went away without a result: compute alone, publishing to nobody.
    } else {
        slot = std::move(std::get<std::unique_ptr<InflightSlot>>(flight));
    }

    Computed computed = compute_view(*app, *cache, view);
    if (computed.outcome.state == FlightOutcome::State::failed) {
        // The database's text names statements and columns: it goes to the log, the answer
        // (and every request waiting on this flight) gets a sentence.
        std::fprintf(stderr, "[wrenlo] %.*s could not be computed: %s\n",
                     static_cast<int>(path.size()), path.data(), computed.outcome.error.c_str());
        computed.outcome.error = "This view could not be read from the library; the log has the details.";
    }
    if (computed.outcome.state == FlightOutcome::State::done) {
        cache->put_marked(key, computed.generation, computed.outcome.body, computed.compute,
                          computed.outcome.marked);
    }
    if (slot) {
        slot->publish(computed.outcome);
        slot.reset();
    }
    return computed_response(computed.outcome);
}

float detector_threshold(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return ServerSettings{}.rtdetr_min_confidence;
    return app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
}

std::string float_text(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

} // namespace server::home_cache
