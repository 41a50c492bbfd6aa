// The page's two stored share documents, the presets and the history: each one JSON object kept
// compactly in the settings table, handed back unchanged in content.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The settings keys and the size limits of the compact texts (a text of exactly the limit is
/// accepted).
inline constexpr std::string_view SHARE_PRESETS_KEY = "share_presets";
inline constexpr std::string_view SHARE_HISTORY_KEY = "share_history";
inline constexpr std::size_t SHARE_PRESETS_MAX_BYTES = 600'000;
inline constexpr std::size_t SHARE_HISTORY_MAX_BYTES = 800'000;

/// Why a document was not stored: "not_an_object", "too_large" or "write_failed" (the
/// database's own message is not passed on).
using DocumentRefusal = std::string_view;

/// The stored presets object; JSON null when nothing usable is stored (no row, a failed read,
/// text that is not JSON or JSON that is not an object).
nlohmann::json share_presets_read(db::Connection& conn);
/// The same for the history.
nlohmann::json share_history_read(db::Connection& conn);

/// Stores `value` as the presets, written compactly with every object's members in byte order
/// of their names. Refuses a value that is not an object and a text over the limit before
/// anything is written; an unchanged text is not written again.
std::expected<void, DocumentRefusal> share_presets_write(db::Connection& conn,
                                                         const nlohmann::json& value);
/// The same for the history.
std::expected<void, DocumentRefusal> share_history_write(db::Connection& conn,
                                                         const nlohmann::json& value);

} // namespace server
