// Share documents in the settings table: read leniently, written in one normal form.
#include "desktop/share/share_documents.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Reads and writes two JSON documents as text settings, with one shared reader and one shared
// writer behind four thin functions that supply the key and size limit. Reading turns whatever is
// not a JSON object into null, and writing refuses non-objects, so what is stored here can be read
// back.
nlohmann::json read_document(db::Connection& conn, std::string_view key) {
    // The last argument turns parse exceptions off: bad text yields a discarded value, tested
    // below.
    nlohmann::json parsed =
        nlohmann::json::parse(database_migrations::get_setting(conn, key, ""), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
    return parsed;
}

// Both checks come before the setting is touched, so a refused document leaves the stored one in
// place.
std::expected<void, DocumentRefusal> write_document(db::Connection& conn, std::string_view key,
                                                    std::size_t max_bytes,
                                                    const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected("not_an_object");
    // Objects are held in name order, so the compact text is the normal form.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The limit applies to the compact text, not the request body: {"b": 1, "a": 2} has 16 bytes
    // but counts as the 13 of {"a":2,"b":1}.
    if (text.size() > max_bytes) return std::unexpected("too_large");
    if (!database_migrations::set_setting(conn, key, text)) return std::unexpected("write_failed");
    return {};
}

} // namespace

nlohmann::json share_presets_read(db::Connection& conn) {
    return read_document(conn, SHARE_PRESETS_KEY);
}

nlohmann::json share_history_read(db::Connection& conn) {
    return read_document(conn, SHARE_HISTORY_KEY);
}

std::expected<void, DocumentRefusal> share_presets_write(db::Connection& conn,
                                                         const nlohmann::json& value) {
    return write_document(conn, SHARE_PRESETS_KEY, SHARE_PRESETS_MAX_BYTES, value);
}

std::expected<void, DocumentRefusal> share_history_write(db::Connection& conn,
                                                         const nlohmann::json& value) {
    return write_document(conn, SHARE_HISTORY_KEY, SHARE_HISTORY_MAX_BYTES, value);
}

} // namespace server
