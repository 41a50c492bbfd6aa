// GET "/stacks": which photos of the grids collapse into burst stacks, and how many cards remain.
#include "desktop/home/stacks/stacks_routes.hpp"

#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <shared_mutex>

namespace server::stacks {
namespace {

using nlohmann::json;

Response answer(json body) {
    return Response::json(200, body.dump());
}

// The index for `gap`, read under a read permit; an exception of the work ends it abnormally.
std::shared_ptr<const StackIndex> index_for(ServerState& state, AppState& app, std::int64_t gap) {
    // The removal gate is taken first, then the read permit, then a pooled connection, and they
    // are released in reverse order. Keep this order when adding a lock.
    std::shared_lock gate(app.removal_gate);
    std::shared_lock permit(app.read_semaphore);
    db::ReadGuard conn = app.db.read_pool.lock();
    // The shared pointer keeps the index alive after the guards are gone, so the caller walks it
    // without holding a connection or a permit.
    return current_for_gap(state, *conn, gap);
}

} // namespace

// An unknown capture time becomes null and is not dropped, so the later times keep their positions
// in the array.
json stack_json(const Stack& stack) {
    json times = json::array();
    for (const auto& t : stack.times_ms)
        times.push_back(t ? json(*t) : json(nullptr));
    json subsec = json::array();
    for (bool s : stack.times_subsec)
        subsec.push_back(s);
    return json{{"key", stack.key},
                {"cover", stack.cover},
                {"members", stack.members},
                {"native", stack.native},
                {"spanMs", stack.span_ms},
                {"timesMs", std::move(times)},
                {"timesSubsec", std::move(subsec)}};
}

// Settles the gap, fetches the index for it, then counts and lists the stacks in one pass.
// `gap_ms` previews another gap for this request only; the settings are read here, not changed.
Result<Response> handle_stacks(ServerState& state, const Request& request) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> gap_text = query.text("gap_ms");
    const std::optional<std::string> catalog = query.text("catalog");
    const bool summary = query.text("summary") == "1";
    if (auto done = query.finish(); !done) return done.error().response();

    const bool enabled = app->stack_settings.enabled();
    // Text that is not a number counts as no preview, so the stored gap applies. A number outside
    // the limits is pulled to the nearer one, and the answer's `gapMs` shows the value used.
    const std::optional<std::int64_t> preview = gap_text ? parse_gap_text(*gap_text) : std::nullopt;
    const std::int64_t gap =
        preview ? std::clamp(*preview, StackSettings::MIN_GAP_MS, StackSettings::MAX_GAP_MS)
                : app->stack_settings.gap_ms();
    // A valid preview gets real stacks even while the switch is off; `enabled` still reports the
    // switch.
    if (!enabled && !preview)
        return answer({{"enabled", false}, {"gapMs", gap}, {"stacks", json::array()}});

    std::shared_ptr<const StackIndex> index;
    try {
        index = index_for(state, *app, gap);
    } catch (const std::exception& e) {
        // The cache decides whether this failure text should be logged. `index` stays null, so a
        // thrown error and a missing index share the answer below.
        if (app->stack_cache.note_failure(e.what()))
            log_failure(std::string("[stacks] compute panicked, grids shown without stacks: ") +
                        e.what());
    }
    if (!index)
        return answer({{"enabled", enabled},
                       {"error", "compute"},
                       {"gapMs", gap},
                       {"stacks", json::array()}});

    // An empty `catalog` parameter means the whole library, like an absent one.
    const bool filtered = catalog && !catalog->empty();
    std::size_t photos = index->catalog_of.size();
    if (filtered)
        photos = static_cast<std::size_t>(
            std::count_if(index->catalog_of.begin(), index->catalog_of.end(),
                          [&](const auto& entry) { return entry.second == *catalog; }));
    std::size_t in_stacks = 0, natives = 0, count = 0;
    json list = json::array();
    for (const Stack& stack : index->stacks) {
        if (filtered) {
            // A stack belongs to the catalog of its cover, and all its members are then counted
            // with it. A cover missing from the map drops the stack from a filtered answer.
            auto it = index->catalog_of.find(stack.cover);
            if (it == index->catalog_of.end() || it->second != *catalog) continue;
        }
        ++count;
        in_stacks += stack.members.size();
        if (stack.native) ++natives;
        // A summary leaves out only the list; the counters above run either way, so both forms
        // report the same numbers.
        if (!summary) list.push_back(stack_json(stack));
    }
    // Each stack shows as one card in place of its members. With 10 photos and two stacks of 3 and
    // 4, `inStacks` is 7 and `cards` is 10 - 7 + 2 = 5.
    json body{{"enabled", enabled},
              {"gapMs", gap},
              {"photos", photos},
              {"inStacks", in_stacks},
              {"natives", natives},
              {"stackCount", count},
              {"cards", photos - in_stacks + count}};
    if (!summary) body["stacks"] = std::move(list);
    return answer(std::move(body));
}

} // namespace server::stacks
