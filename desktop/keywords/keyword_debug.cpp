// The keyword dump request and the read of the plug-in's report.
#include "desktop/keywords/keyword_debug.hpp"

#include "desktop/lightroom/reported_facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> post_debug_dump_keywords(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lr_id");
    if (auto read = fields.finish(); !read) return read.error().response();
    if (AppState* app = state.app()) {
        // Forgotten first, so that a read after this request waits for a fresh report.
        forget_reported(*app, lr_id);
    }
    state.push_action(PendingAction::DumpKeywords{lr_id});
    return Response::json(200, nlohmann::json{{"lr_id", lr_id}, {"ok", true}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> get_debug_lr_keywords(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("lr_id").value_or(""));
    // Read once: the report leaves the state with this answer.
    std::optional<std::vector<std::string>> keywords;
    nlohmann::json fields;
    if (AppState* app = state.app()) keywords = take_reported(*app, lr_id, fields);
    nlohmann::json answer = {{"fields", nullptr}, {"keywords", nullptr}, {"lr_id", lr_id},
                             {"reported", false}};
    if (keywords) {
        answer["reported"] = true;
        answer["keywords"] = *keywords;
        answer["fields"] = fields;
    }
    return Response::json(200, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
