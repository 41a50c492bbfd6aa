// GET /share/thumbs/{id} -> the image bytes (Content-Type: the stored type)
// PUT /share/thumbs/{id} {"url": "data:image/png;base64,..."} -> {"ok": true}
// DELETE /share/thumbs/{id} -> 204
// Only the data URL's form is checked: its bytes are decoded, never read as an image.
#include "desktop/share/share_thumbs.hpp"

#include "core/common/base64.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/share/share_answer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {
namespace {

// Keeps small images as data URL text in the settings table and turns them back into bytes when
// asked. All three handlers build their key through request_key, so a bad id is refused before the
// database is touched. share_thumb_bytes serves both directions: PUT uses it to test the text it
// stores unchanged, GET to split the stored text into type and bytes. Every access goes through
// the one database writer, locked only for the statement itself.
constexpr std::size_t MAX_ID_BYTES = 64;
// Sets these rows apart from the other settings in the table; rows stored under another prefix
// would no longer be found.
constexpr std::string_view KEY_PREFIX = "share_thumb:";
constexpr std::string_view DATA_PREFIX = "data:";
constexpr std::string_view BASE64_MARK = ";base64,";
constexpr std::string_view IMAGE_TYPES[] = {"image/png", "image/jpeg", "image/webp"};

// Explicit ranges keep the test independent of the locale and refuse every byte outside ASCII.
bool id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

Response bare(int status) {
    Response response;
    response.status = status;
    return response;
}

/// The key of the request's id, or nothing when the id is refused.
std::optional<std::string> request_key(const Request& request) {
    const auto id = request.param("id");
    if (!id) return std::nullopt;
    return share_thumb_key(*id);
}

} // namespace

std::optional<std::string> share_thumb_key(std::string_view id) {
    // The check for an empty id is needed because all_of is true for an empty range.
    if (id.empty() || id.size() > MAX_ID_BYTES || !std::all_of(id.begin(), id.end(), id_byte))
        return std::nullopt;
    return std::string(KEY_PREFIX) + std::string(id);
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>>
share_thumb_bytes(std::string_view text) {
    if (!text.starts_with(DATA_PREFIX)) return std::nullopt;
    // In "data:image/png;base64,AAAA" the mark is found at 14, so the type is the 9 characters
    // from 5 and the data starts at 14 + 8 = 22, giving three zero bytes. A parameter before the
    // mark becomes part of the type and fails the exact match below.
    const std::size_t mark = text.find(BASE64_MARK, DATA_PREFIX.size());
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view type = text.substr(DATA_PREFIX.size(), mark - DATA_PREFIX.size());
    if (std::find(std::begin(IMAGE_TYPES), std::end(IMAGE_TYPES), type) == std::end(IMAGE_TYPES))
        return std::nullopt;
    auto bytes = common::base64_decode(text.substr(mark + BASE64_MARK.size()));
    if (!bytes) return std::nullopt;
    return std::pair{std::string(type), std::move(*bytes)};
}

Result<Response> handle_get_share_thumb(ServerState& state, const Request& request) {
    const auto key = request_key(request);
    if (!key) return bare(400);
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    std::string stored;
    {
        // The block ends the lock before the decoding, so other database writers do not wait for
        // it.
        db::WriterGuard writer = app->db.writer.lock();
        stored = database_migrations::get_setting(writer.conn(), *key, "");
    }
    // The stored text is parsed again and not taken on faith; whatever fails the parse is answered
    // as 404.
    auto image = share_thumb_bytes(stored);
    if (!image) return bare(404);
    Response response = bare(200);
    response.body.assign(image->second.begin(), image->second.end());
    response.set_header("content-type", std::move(image->first));
    response.set_header("cache-control", "no-cache");
    return response;
}

Result<Response> handle_put_share_thumb(ServerState& state, const Request& request) {
    // The frame's refusal of the body comes before the handler's own checks.
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    const auto key = request_key(request);
    if (!key) return bare(400);
    // Stays empty for a missing or non-text "url", which the prefix test then refuses. It is a
    // view into body, so body must live until the text is stored.
    std::string_view url;
    if (body->is_object())
        if (auto found = body->find("url"); found != body->end() && found->is_string())
            url = found->get_ref<const std::string&>();
    // The length is tested first, which spares decoding an oversized text. The limit counts the
    // text and not the image: 300,000 characters of base64 hold just under 225,000 bytes.
    if (url.size() > SHARE_THUMB_MAX_BYTES || !share_thumb_bytes(url))
        return share_error(400, "not_an_image");
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    Result<void> stored;
    {
        db::WriterGuard writer = app->db.writer.lock();
        stored = database_migrations::set_setting(writer.conn(), *key, url);
    }
    if (!stored) return share_error(500, "write_failed");
    return share_json(200, {{"ok", true}});
}

Result<Response> handle_delete_share_thumb(ServerState& state, const Request& request) {
    const auto key = request_key(request);
    if (!key) return bare(400);
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    // Starts as an error only to have a value outside the block; the statement's outcome replaces
    // it.
    Result<db::QueryResult> deleted = std::unexpected(Error{});
    {
        db::WriterGuard writer = app->db.writer.lock();
        deleted = writer->execute("DELETE FROM settings WHERE key = ?", {*key});
    }
    // Only the statement's success counts and not the rows it removed, so a repeated DELETE also
    // gives 204.
    return bare(deleted ? 204 : 500);
}

} // namespace server
