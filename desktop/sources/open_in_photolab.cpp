// Open in PhotoLab: the photo's checks, then the honest answer of a platform without PhotoLab.
#include "desktop/sources/open_in_photolab.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

Response refusal(int status, std::string_view error) {
    return Response::json(status, nlohmann::json{{"ok", false}, {"error", error}}.dump());
}

/// The stored path of the photo; nothing for an unknown id, an empty or null path, or a failed
/// read.
std::optional<std::string> stored_path(const ServerState& state, const std::string& lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader->execute("SELECT lr_path FROM images WHERE lr_id = ?", {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto path = rows->get_text(0, 0);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

} // namespace

std::optional<std::string> open_in_photolab(const std::filesystem::path&,
                                            std::optional<std::uint32_t>) {
    return std::nullopt;
}

Result<Response> handle_open_in_photolab(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    const auto id = body->is_object() ? body->find("lr_id") : body->end();
    if (!body->is_object() || id == body->end() || !id->is_string()) return refusal(400, "lr_id");
    const std::optional<std::string> path = stored_path(state, id->get<std::string>());
    if (!path) return refusal(404, "no_file");
    // The sidecar's PhotoLab version would only order a program search, which cannot happen here.
    if (auto app = open_in_photolab(*path, std::nullopt))
        return Response::json(200, nlohmann::json{{"ok", true}, {"app", *app}}.dump());
    return refusal(404, "photolab_not_found");
}

} // namespace server
