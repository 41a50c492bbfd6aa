// Share answers: one way to write their JSON.
#include "desktop/share/share_answer.hpp"

#include <nlohmann/json.hpp>

namespace server {

Response share_json(int status, const nlohmann::json& body) {
    return Response::json(status,
                          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response share_error(int status, std::string_view code) {
    return share_json(status, nlohmann::json{{"error", code}});
}

} // namespace server
