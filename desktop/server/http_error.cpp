// The one place that turns a failure into HTTP: status by failure kind, JSON body with the code.
#include "desktop/server/http_error.hpp"

#include "desktop/server/console.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace server {

int http_status(Errc code) {
    switch (code) {
    case Errc::invalid_argument:
        return 400;
    case Errc::parse:
        return 400;
    case Errc::not_found:
        return 404;
    case Errc::already_exists:
        return 409;
    case Errc::conflict:
        return 409;
    case Errc::unauthorized:
        return 401;
    case Errc::forbidden:
        return 403;
    case Errc::too_large:
        return 413;
    case Errc::unsupported:
        return 415;
    case Errc::busy:
        return 423;
    case Errc::timeout:
        return 504;
    case Errc::cancelled:
        return 409;
    case Errc::unavailable:
        return 503;
    case Errc::no_space:
        return 507;
    case Errc::io:
        return 500;
    case Errc::database:
        return 500;
    case Errc::internal:
        return 500;
    }
    return 500;
}

std::string_view error_code(Errc code) {
    switch (code) {
    case Errc::invalid_argument:
        return "invalid_argument";
    case Errc::parse:
        return "parse_error";
    case Errc::not_found:
        return "not_found";
    case Errc::already_exists:
        return "already_exists";
    case Errc::conflict:
        return "conflict";
    case Errc::unauthorized:
        return "unauthorized";
    case Errc::forbidden:
        return "forbidden";
    case Errc::too_large:
        return "payload_too_large";
    case Errc::unsupported:
        return "unsupported";
    case Errc::busy:
        return "busy";
    case Errc::timeout:
        return "timeout";
    case Errc::cancelled:
        return "cancelled";
    case Errc::unavailable:
        return "unavailable";
    case Errc::no_space:
        return "no_space";
    case Errc::io:
        return "io_error";
    case Errc::database:
        return "database_error";
    case Errc::internal:
        return "internal";
    }
    return "internal";
}

Response error_response(const Error& error) {
    nlohmann::json body = {{"error", error_code(error.code)}};
    // A database's own text names statements and tables: it goes to the log, not to the client.
    if (error.code == Errc::database) {
        std::fprintf(stderr, "[wrenlo] database failure answered 500: %s\n", error.message.c_str());
    } else if (!error.message.empty()) {
        body["message"] = error.message;
    }
    return Response::json(http_status(error.code),
                          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response failed_answer(std::string_view failed, std::string_view detail) {
    log_failure(failed, detail);
    return Response::json(500, nlohmann::json{{"error", failed}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response not_implemented_response() {
    return Response::json(501, R"({"error":"not_implemented"})");
}

Response too_large_response() {
    return Response::json(413, R"({"error":"payload_too_large"})");
}

Result<Response> not_implemented(ServerState&, const Request&) {
    return not_implemented_response();
}

} // namespace server
