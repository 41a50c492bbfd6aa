// The animal families the user said they photograph (the setting "interest_families").
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace interest {

/// The known families, in their canonical order.
inline constexpr const char* families[] = {"bird", "mammal", "reptile", "aquatic", "insect"};

/// The stored families: nothing when no choice was ever stored (or the setting cannot be read),
/// else the known names the comma-separated value holds (trimmed, ASCII lower-cased), in
/// canonical order, each once; unknown names are dropped. Never fails.
std::optional<std::vector<std::string>> read(db::Connection& conn);

/// Stores the families `items` name: the text items, trimmed and ASCII lower-cased, reduced to the
/// known names in canonical order, each once, comma-joined under "interest_families". Returns
/// that list; a failed store is dropped (the list is still returned).
std::vector<std::string> write(db::Connection& conn, const nlohmann::json& items);

/// Whether the user declined insects: false when no choice was stored, else true unless the list
/// holds "insect" (an empty list declines them).
bool insects_declined(const std::optional<std::vector<std::string>>& chosen);

} // namespace interest
