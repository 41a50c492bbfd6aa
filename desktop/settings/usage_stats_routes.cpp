// GET and POST "/usage-stats" and POST "/usage-stats/event".
#include "desktop/settings/usage_stats_routes.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/settings/usage_sender.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Switches usage statistics on or off and records the page's own event. Both POST handlers read
// the body through JsonFields and call finish() before they use a value. The switch is written
// under the database's writer lock, then the consent signal is sent, and the answer is read back
// from the in-memory flag.
Response enabled_answer() {
    return Response::json(200, nlohmann::json{{"enabled", enabled()}}.dump());
}

} // namespace

Result<Response> handle_get_usage_stats(ServerState&, const Request&) {
    return enabled_answer();
}

Result<Response> handle_usage_stats_post(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    // This local hides the function enabled() in the handler; enabled_answer() still reads the
    // flag itself.
    const bool enabled = fields.required_boolean("enabled");
    const std::optional<std::string> lang = fields.text("lang");
    if (auto done = fields.finish(); !done) return done.error().response();
    AppState* app = state.app();
    // Comes before the change and the signal, so without a database neither happens.
    if (app == nullptr) return fail(Errc::unavailable, "no database");
    {
        // The inner scope gives the writer back before the consent signal is sent.
        auto writer = app->db.writer.lock();
        set_enabled(writer.conn(), enabled);
    }
    send_consent(enabled, lang);
    return enabled_answer();
}

Result<Response> handle_usage_stats_event(ServerState&, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string ev = fields.required_text("ev");
    const std::optional<bool> once = fields.boolean("once");
    if (auto done = fields.finish(); !done) return done.error().response();
    // "props" is read by hand: missing or null gives an empty object, while an array or a text
    // answers 422.
    nlohmann::json props = nlohmann::json::object();
    if (auto it = body->find("props"); it != body->end() && !it->is_null()) {
        if (!it->is_object())
            return Rejection{422, "Failed to deserialize the JSON body into the target type: "
                                  "props: invalid type, expected a map"}
                .response();
        props = *it;
    }
    // Tested after the body, so malformed "props" answer 422 even with an unknown event name.
    if (ev != "interest_chosen") return Response{.status = 400};
    if (once.value_or(false)) {
        const auto where = props.find("where");
        // Makes the once-key depend on the place: "where" = "map" gives "interest_chosen:map", and
        // a missing or non-text "where" gives "interest_chosen:".
        const std::string suffix =
            where != props.end() && where->is_string() ? where->get<std::string>() : "";
        track_once(ev + ":" + suffix, ev, props);
    } else {
        track_usage(ev, props);
    }
    return Response{.status = 204};
}

} // namespace server
