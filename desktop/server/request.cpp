// Helpers of the plain request and response records.
#include "desktop/server/request.hpp"

#include <algorithm>

namespace server {
namespace {

/// The headers of a usual answer: its content type and what the layers add (cors, compression).
constexpr std::size_t ANSWER_HEADERS = 4;

// Names are compared byte for byte and the first match wins when a name repeats. The result is a
// view into the stored value, so it must not be used after that header is changed or removed.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

} // namespace

// Nothing is lowercased here: the lookup works only if both the stored names and the argument are
// already in lower case.
std::optional<std::string_view> Request::header(std::string_view lower_name) const {
    return find_header(headers, lower_name);
}

// A parameter given with an empty value yields an empty view, which differs from the nothing
// returned for an absent one.
std::optional<std::string_view> Request::param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

// Searches `attached`, which is separate from headers and params, so the same name can exist in
// each without clashing.
std::optional<std::string_view> Request::fact(std::string_view name) const {
    for (const auto& [key, value] : attached)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

std::optional<std::string_view> Response::header(std::string_view lower_name) const {
    return find_header(headers, lower_name);
}

void Response::set_header(std::string_view lower_name, std::string value) {
    // Removing first leaves exactly one entry of that name, placed last. The name is copied only
    // afterwards, so `lower_name` must not be a view into this response's own headers.
    remove_header(lower_name);
    headers.emplace_back(std::string(lower_name), std::move(value));
}

// Keeps entries of the same name, as a header that may repeat needs; header() then still returns
// the earliest one.
void Response::add_header(std::string_view lower_name, std::string value) {
    headers.emplace_back(std::string(lower_name), std::move(value));
}

void Response::remove_header(std::string_view lower_name) {
    // Erases every entry of that name and does nothing when there is none.
    std::erase_if(headers, [&](const auto& h) { return h.first == lower_name; });
}

Response Response::json(int status, std::string body) {
    Response res;
    res.status = status;
    // Reserved before the first insertion, so three more headers can join the content type without
    // a reallocation.
    res.headers.reserve(ANSWER_HEADERS);
    res.headers.emplace_back("content-type", "application/json");
    // The body is taken as it is and not checked, so the caller must pass text that is already
    // serialised JSON.
    res.body = std::move(body);
    return res;
}

Response Response::text(int status, std::string body) {
    Response res;
    res.status = status;
    res.headers.reserve(ANSWER_HEADERS);
    // The charset is declared, so the caller must pass UTF-8.
    res.headers.emplace_back("content-type", "text/plain; charset=utf-8");
    res.body = std::move(body);
    return res;
}

// The phrases are string literals, so the returned view stays valid for the life of the process.
std::string_view reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 507:
        return "Insufficient Storage";
    default:
        // An unlisted status such as 418 gives an empty phrase, not an error, so callers must cope
        // with a status that has no text.
        return "";
    }
}

} // namespace server
