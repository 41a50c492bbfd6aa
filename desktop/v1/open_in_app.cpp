// Open-in-app requests of partners and the reveal link back into Havrel.
#include "desktop/v1/open_in_app.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/havrel_link/reveal_url.hpp"
#include "desktop/lightroom/open_routes.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/v1/partner_links.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

// Parsing runs with exceptions off: malformed text gives a discarded value, which is not an array
// and so means not linked. Elements that are no objects, or whose "app" is missing or not a text,
// are passed over and the search goes on.
bool linked_with_havrel(const std::optional<std::string>& links) {
    if (!links) return false;
    auto parsed = nlohmann::json::parse(*links, nullptr, false);
    if (!parsed.is_array()) return false;
    for (const auto& element : parsed) {
        if (!element.is_object()) continue;
        auto app = element.find("app");
        if (app != element.end() && app->is_string() && *app == havrel_app()) return true;
    }
    return false;
}

} // namespace

// The LEFT JOIN keeps a photo whose catalog has no row: its kind falls back to "lightroom", with
// path and links null. No row at all therefore means the photo itself is unknown.
std::optional<std::string> havrel_url_of(db::Connection& conn, std::string_view lr_id) {
    auto rows = conn.execute("SELECT COALESCE(c.kind, 'lightroom'), c.path, c.links FROM images i "
                             "LEFT JOIN catalogs c ON c.name = i.catalog WHERE i.lr_id = ?",
                             {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    const std::string kind = rows->get_text(0, 0).value_or("lightroom");
    const std::optional<std::string> path = rows->get_text(0, 1);
    const bool linked = linked_with_havrel(rows->get_text(0, 2));
    std::optional<std::string> reference;
    // A failing lookup counts as having no reference, so a link through the catalog remains
    // possible.
    if (auto refs = conn.execute(
            "SELECT ref FROM external_refs WHERE lr_id = ? AND app = 'havrel'", {lr_id});
        refs && refs->row_count() > 0)
        reference = refs->get_text(0, 0);
    return havrel_link::havrel_reveal_url(kind, path, lr_id, reference, linked);
}

// A key given twice in any object of the body is refused.
Result<Response> open_in_wrenlo(ServerState& state, const Request& request) {
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    OpenInWrenloBody open;
    open.lr_ids = fields.required_text_list("photoIds");
    open.focus = fields.text("focus");
    if (auto done = fields.finish(); !done) return done.error().response();
    // Set by the route after the fields are read, so the body cannot choose its origin.
    open.origin = "havrel";
    const nlohmann::json answer = handle_open_in_wrenlo(state, open);
    return Response::json(200, answer.dump());
}

} // namespace server
