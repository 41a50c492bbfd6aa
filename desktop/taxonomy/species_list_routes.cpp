// The species-list routes over the store, each under the writer lock.
#include "desktop/taxonomy/species_list_routes.hpp"

#include "core/db/writer_db.hpp"
#include "core/species_lists/active_choice.hpp"
#include "core/species_lists/store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/species_list_body.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

using ordered_json = nlohmann::ordered_json;

// Shared by the get, update, delete and activate routes, so an unknown id reads the same in each.
constexpr std::string_view kNoSuchList = "no such list";

// Writes "no active list" as an explicit null, so the "activeId" key is present in both answers
// that carry it.
ordered_json active_id_json(std::optional<std::int64_t> id) {
    return id ? ordered_json(*id) : ordered_json(nullptr);
}

// The fields of a create or update body.
struct ListBody {
    // Optional members keep "not given" apart from "given but empty". Update hands name and items
    // to the store in that form, while create replaces a missing name with empty text and missing
    // items with an empty list.
    std::optional<std::string> name;
    std::optional<std::vector<species_lists::ListItem>> items;
    std::optional<std::string> origin;
    std::optional<species_lists::Area> area;
};

// Reads the body for both create and update. A malformed "origin" or "area" therefore refuses an
// update as well, although update does not use either. The first failing reader ends the read, and
// its refusal goes back unchanged.
Read<ListBody> read_list_body(const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    ListBody out;
    out.name = fields.text("name");
    out.origin = fields.text("origin");
    // The plain text fields are settled before the nested members are read, so a bad "name" is
    // reported ahead of a bad "items".
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    auto items = read_items_member(*body, "items");
    if (!items) return std::unexpected(items.error());
    out.items = std::move(*items);
    auto area = read_area_member(*body, "area", false);
    if (!area) return std::unexpected(area.error());
    out.area = *area;
    return out;
}

} // namespace

// Keeps the species-list routes on the same error shape as the other taxonomy answers.
Response species_list_error(int status, std::string_view text) {
    return taxonomy_error(status, text);
}

Response species_list_error(int status, const Error& error) {
    return taxonomy_error(status, error.message);
}

Result<Response> handle_species_lists(ServerState& state, const Request&) {
    Result<AppState*> available = require_app(state);
    if (!available) return species_list_error(500, available.error());
    AppState* app = *available;
    // One lock spans both reads, so a change made under the writer lock cannot fall between the
    // lists and the active id. It is held until the handler returns.
    auto writer = app->db.writer.lock();
    auto lists = species_lists::list_lists(writer.conn());
    if (!lists) return species_list_error(500, lists.error());
    ordered_json body = ordered_json::object();
    body["activeId"] = active_id_json(species_lists::active_list_id(writer.conn()));
    body["lists"] = *lists;
    return taxonomy_ordered_json(body);
}

// Reads and checks everything it can before taking the writer lock. A refusal from the store is
// answered with 400, while a state without an available app gives 500.
Result<Response> handle_species_list_create(ServerState& state, const Request& request) {
    Read<ListBody> body = read_list_body(request);
    if (!body) return body.error().response();
    // The area is optional here, unlike in the generate route; it is validated when present, and a
    // list without one is accepted.
    if (body->area)
        if (auto valid = body->area->validated(); !valid)
            return species_list_error(400, valid.error());
    Result<AppState*> available = require_app(state);
    if (!available) return species_list_error(500, available.error());
    AppState* app = *available;
    auto writer = app->db.writer.lock();
    // A missing name goes on as empty text, which leaves the decision about it to the store.
    auto id = species_lists::create_list(
        writer.conn(), body->name.value_or(""),
        body->items.value_or(std::vector<species_lists::ListItem>{}), body->origin, body->area);
    if (!id) return species_list_error(400, id.error());
    return taxonomy_json({{"id", *id}});
}

Result<Response> handle_species_list_get(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return species_list_error(500, available.error());
    AppState* app = *available;
    auto writer = app->db.writer.lock();
    auto list = species_lists::get_list(writer.conn(), *id);
    if (!list) return species_list_error(500, list.error());
    // The store answers on two levels: an error means the query failed and gives 500, while a
    // successful result holding nothing means the id is unknown and gives 404.
    if (!*list) return species_list_error(404, kNoSuchList);
    // The first dereference opens the result, the second the optional inside it; both were tested
    // above.
    return taxonomy_ordered_json(ordered_json(**list));
}

Result<Response> handle_species_list_update(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<ListBody> body = read_list_body(request);
    if (!body) return body.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return species_list_error(500, available.error());
    AppState* app = *available;
    auto writer = app->db.writer.lock();
    // Name and items go through as optionals, so {"name": "x"} reaches the store with no items,
    // whereas "items": [] reaches it as an empty list.
    auto updated = species_lists::update_list(writer.conn(), *id, body->name, body->items);
    if (!updated) return species_list_error(400, updated.error());
    // Success of the call does not mean that a list was changed; the value inside tells whether
    // the id was found. The error must be tested first, since a failed result has no value to
    // read.
    if (!*updated) return species_list_error(404, kNoSuchList);
    return taxonomy_json({{"ok", true}});
}

Result<Response> handle_species_list_delete(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return species_list_error(500, available.error());
    AppState* app = *available;
    auto writer = app->db.writer.lock();
    // The active list may be the one deleted. This handler does not touch the active choice
    // itself, so clearing it rests with the store.
    auto deleted = species_lists::delete_list(writer.conn(), *id);
    if (!deleted) return species_list_error(500, deleted.error());
    if (!*deleted) return species_list_error(404, kNoSuchList);
    return taxonomy_json({{"ok", true}});
}

Result<Response> handle_species_list_active(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    // A body without "id" gives an empty optional, which asks the store for no active list. It is
    // not a refusal.
    const std::optional<std::int64_t> id = fields.int64("id");
    if (auto read = fields.finish(); !read) return read.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return species_list_error(500, available.error());
    AppState* app = *available;
    auto writer = app->db.writer.lock();
    auto set = species_lists::set_active(writer.conn(), id);
    if (!set) return species_list_error(500, set.error());
    // An unknown id stops here with 404, before an answer with an active id is built.
    if (!*set) return species_list_error(404, kNoSuchList);
    ordered_json answer = ordered_json::object();
    // Read back from the store under the same lock, so the answer shows the choice now in force,
    // not an echo of the request.
    answer["activeId"] = active_id_json(species_lists::active_list_id(writer.conn()));
    return taxonomy_ordered_json(answer);
}

} // namespace server
