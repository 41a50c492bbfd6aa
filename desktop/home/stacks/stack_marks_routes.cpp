// POST "/stacks/exclude" and POST "/stacks/cover": the two stack decisions kept in the store,
// keyed by lr_id; the next index reads them.
#include "desktop/home/stacks/stacks_routes.hpp"

#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server::stacks {
namespace {

using nlohmann::json;

// The frames of the photo's stack at the user's gap; empty while stacks are off or outside any.
std::vector<std::string> stack_members(ServerState& state, AppState& app,
                                       const std::string& lr_id) {
    // The pooled connection and the index pointer live only inside this function, so the member
    // list is returned by value and the read guard is released before the caller takes the writer
    // lock.
    db::ReadGuard conn = app.db.read_pool.lock();
    auto index = current(state, *conn);
    if (!index) return {};
    const Stack* stack = index->stack_of(lr_id);
    return stack ? stack->members : std::vector<std::string>{};
}

} // namespace

// Marks or unmarks the given photos one statement at a time. The field readers return plain values
// and report a bad body only through `finish`, so nothing read from the body may be used before
// that check passes.
Result<Response> handle_stacks_exclude(ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::vector<std::string> lr_ids = fields.required_text_list("lr_ids");
    const bool excluded = fields.boolean("excluded").value_or(true);
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    std::int64_t changed = 0;
    {
        auto writer = app->db.writer.lock();
        // The verb is picked once and both texts bind a single lr_id, so the loop serves either
        // direction. Deleting ["a", "a"] when "a" is stored once counts 1 + 0 = 1 in `changed`.
        const char* sql = excluded ? "INSERT OR IGNORE INTO stack_exclusions (lr_id) VALUES (?)"
                                   : "DELETE FROM stack_exclusions WHERE lr_id = ?";
        for (const std::string& lr_id : lr_ids)
            if (auto done = writer->execute(sql, {lr_id})) changed += done->rows_changed();
    }
    return Response::json(200, json{{"changed", changed}, {"ok", true}}.dump());
}

// Looks up the whole stack first, then moves the cover mark under one hold of the writer lock. A
// photo outside any stack is answered with 400 before anything is written.
Result<Response> handle_stacks_cover(ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lr_id");
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    const std::vector<std::string> members = stack_members(state, *app, lr_id);
    if (members.empty()) return Response::json(400, json{{"error", "not_in_a_stack"}}.dump());
    {
        auto writer = app->db.writer.lock();
        // The marks of all members go before the new one is added, so the stack does not keep two
        // covers. With members A, B, C and B marked, choosing C clears the three and then inserts
        // C alone.
        for (const std::string& member : members)
            (void)writer->execute("DELETE FROM stack_covers WHERE lr_id = ?", {member});
        (void)writer->execute("INSERT OR IGNORE INTO stack_covers (lr_id) VALUES (?)", {lr_id});
    }
    return Response::json(200, json{{"ok", true}}.dump());
}

} // namespace server::stacks
