// The partner error body.
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace server {

Response api_error(int status, std::string_view code, std::string_view message) {
    return api_error_details(status, code, message, nullptr);
}

Response api_error_details(int status, std::string_view code, std::string_view message,
                           const nlohmann::json& details) {
    // An object keeps its keys sorted, so "code", "details", "message" come out in that order.
    nlohmann::json inner = nlohmann::json::object();
    inner["code"] = std::string(code);
    inner["details"] = details;
    inner["message"] = std::string(message);
    nlohmann::json body = nlohmann::json::object();
    body["error"] = std::move(inner);
    return Response::json(status,
                          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response database_not_open() {
    return api_error(503, "unavailable", "the database is not open");
}

Response journal_unreadable(const Error& error) {
    std::fprintf(stderr, "[wrenlo] %s\n", error.message.c_str());
    return api_error(500, "internal", "the change journal could not be read");
}

Result<Response> route_not_found(ServerState&, const Request&) {
    return api_error(404, "not_found", "no such route");
}

} // namespace server
