// The regional-form routes over `apply_detection_form`.
#include "desktop/detections/detection_form_routes.hpp"

#include "desktop/detections/detection_form.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> handle_detection_form(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::optional<std::string> form = fields.text("form");
    if (auto done = fields.finish(); !done) return done.error().response();

    auto applied = apply_detection_form(state, *id, form);
    if (!applied)
        return Response::json(applied.error().status,
                              nlohmann::json{{"error", applied.error().message}}.dump());
    return Response::json(200, nlohmann::json{{"fileSync", std::move(*applied)}, {"ok", true}}.dump());
}

Result<Response> handle_batch_form(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::vector<std::int64_t> ids = fields.required_int64_list("detectionIds");
    std::optional<std::string> form = fields.text("form");
    if (auto done = fields.finish(); !done) return done.error().response();

    std::uint64_t done = 0;
    std::uint64_t skipped = 0;
    for (std::int64_t id : ids) {
        if (apply_detection_form(state, id, form)) ++done;
        else ++skipped;
    }
    return Response::json(
        200, nlohmann::json{{"done", done}, {"ok", true}, {"skipped", skipped}}.dump());
}

} // namespace server
