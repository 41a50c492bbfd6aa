// JSON answers of the taxonomy routes.
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

namespace server {

Response taxonomy_json(const nlohmann::json& body, int status) {
    return Response::json(status,
                          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response taxonomy_error(int status, std::string_view text) {
    return taxonomy_json(nlohmann::json{{"error", text}}, status);
}

} // namespace server
