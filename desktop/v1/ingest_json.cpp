// Partner JSON texts read with the same reader as JSON request bodies.
#include "desktop/v1/ingest_json.hpp"

#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {

bool is_blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
    return true;
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    Request carrier;
    carrier.headers.emplace_back("content-type", "application/json");
    carrier.body.assign(text);
    auto parsed = read_json_body(carrier, RepeatedKeys::every_object);
    if (!parsed) return std::unexpected(parsed.error().text);
    return std::move(*parsed);
}

} // namespace server
