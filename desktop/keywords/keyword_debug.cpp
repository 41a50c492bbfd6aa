// The keyword dump request and the read of the plug-in's report.
#include "desktop/keywords/keyword_debug.hpp"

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
        app->reported_keywords.with([&](auto& map) { map.erase(lr_id); });
        app->reported_fields.with([&](auto& map) { map.erase(lr_id); });
    }
    state.push_action(PendingAction::DumpKeywords{lr_id});
    return Response::json(200, nlohmann::json{{"lr_id", lr_id}, {"ok", true}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> get_debug_lr_keywords(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("lr_id").value_or(""));
    std::optional<std::vector<std::string>> keywords;
    std::optional<nlohmann::json> fields;
    if (AppState* app = state.app()) {
        keywords = app->reported_keywords.with(
            [&](const auto& map) -> std::optional<std::vector<std::string>> {
                auto found = map.find(lr_id);
                if (found == map.end()) return std::nullopt;
                return found->second;
            });
        fields = app->reported_fields.with([&](const auto& map) -> std::optional<nlohmann::json> {
            auto found = map.find(lr_id);
            if (found == map.end()) return std::nullopt;
            return found->second;
        });
    }
    nlohmann::json answer = {{"fields", nullptr}, {"keywords", nullptr}, {"lr_id", lr_id},
                             {"reported", false}};
    if (keywords) {
        answer["reported"] = true;
        answer["keywords"] = *keywords;
        if (fields) answer["fields"] = *fields;
    }
    return Response::json(200, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
