// The settings table: text values by key; a missing or unreadable setting gives the caller's
// fallback, and an unchanged value is never written again.
#include "core/database/database_migrations.hpp"

#include <utility>

namespace database_migrations {

namespace {

std::optional<std::string> read_setting(db::Connection& conn, std::string_view key) {
    // Read for every analysed photo: kept prepared.
    auto r = conn.execute_kept("SELECT value FROM settings WHERE key = ?", {key});
    if (!r || r->row_count() == 0) return std::nullopt;
    return r->get_text(0, 0);
}

} // namespace

std::string get_setting(db::Connection& conn, std::string_view key, std::string_view fallback) {
    if (auto value = read_setting(conn, key)) return std::move(*value);
    return std::string(fallback);
}

Result<void> set_setting(db::Connection& conn, std::string_view key, std::string_view value) {
    if (auto current = read_setting(conn, key); current && *current == value) return {};
    auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
                          {key, value});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

} // namespace database_migrations
