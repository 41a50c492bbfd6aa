// Canonical English country names and two-letter codes for every known form of a country name
// (English, French, German, Spanish, Italian, Japanese, with or without accents).
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace country_names {

/// The matching key of a country name: trimmed, lower-cased, common Latin accents and the
/// typographic apostrophe folded, white-space runs made one blank. Never fails.
std::string fold(std::string_view text);

/// The alias text's lookups, built once from the compiled-in text.
struct AliasTable {
    std::unordered_map<std::string, std::string> canonical_by_code;
    std::unordered_map<std::string, std::unordered_set<std::string>> aliases_by_code;
    /// Folded alias -> code; nothing marks an alias that two codes share.
    std::unordered_map<std::string, std::optional<std::string>> code_by_alias;

    /// Reads "code\tcanonical\talias" lines ("#" comments and short lines skipped).
    static AliasTable parse(std::string_view text);
    /// The table of the compiled-in text, built on first use (thread-safe).
    static const AliasTable& shipped();
};

/// (canonical name, code) for a stored name and optional code; nothing when the name is
/// unknown, is not an alias of the given code, or the pair already is canonical.
std::optional<std::pair<std::string, std::string>>
canonical(std::string_view country, std::optional<std::string_view> code = std::nullopt);
/// (canonical name, code) for a free name; nothing when it is unknown or ambiguous.
std::optional<std::pair<std::string, std::string>> resolve_name(std::string_view name);

/// Rewrites every stored (country, code) pair of `images` to its canonical form, one update per
/// distinct pair; the number of photo rows changed. Unreadable tables give 0 and failed updates
/// count nothing. The caller holds the writer.
std::size_t normalize_all(db::Connection& conn);
/// Rewrites one photo's pair. Nothing to change (no photo, no country, canonical already) is
/// success; a failed statement is returned so that a caller's transaction can stop.
Result<void> normalize_photo(db::Connection& conn, std::int64_t image_id);

} // namespace country_names
