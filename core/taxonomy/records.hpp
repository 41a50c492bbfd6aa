// Plain records of the taxonomy store (taxa, current names, locales, ranked name rows) and
// their JSON forms.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace taxonomy {

/// One node of the tree of life as served to the page and to other modules.
struct Taxon {
    std::int64_t id = 0;
    std::string rank;
    std::string name; ///< scientific name
    std::optional<std::string> common;
    std::optional<std::int64_t> parent_id;
    friend bool operator==(const Taxon&, const Taxon&) = default;
};

/// Writes `{"id","rank","name","common","parent_id"}` in that order; absent values are null.
void to_json(nlohmann::ordered_json& out, const Taxon& taxon);
/// Reads a Taxon back; a wrong shape gives Errc::parse with a message naming "struct Taxon"
/// (or the missing / mistyped field).
Result<Taxon> taxon_from_json(const nlohmann::json& value);

/// Where a stored name leads now: the accepted name reached through a certain synonym, or the
/// name itself.
struct CurrentNode {
    std::string name;
    std::optional<std::string> via_synonym; ///< the given name, when a synonym was followed
    std::int64_t id = 0;
    friend bool operator==(const CurrentNode&, const CurrentNode&) = default;
};

/// One row of `locales`.
struct Locale {
    std::string code; ///< as stored (any case)
    std::string display_name;
    std::optional<std::string> fallback_code;
    std::int64_t name_count = 0;
    bool is_core = false;
    friend bool operator==(const Locale&, const Locale&) = default;
};

/// Writes the members in ascending key order; an absent fallback is null.
void to_json(nlohmann::json& out, const Locale& locale);
/// Reads a Locale back; a value that is not such an object gives Errc::parse with a message
/// naming "struct Locale".
Result<Locale> locale_from_json(const nlohmann::json& value);

/// One vernacular row of one node in one language, as ranked by `best_name`.
struct NameRow {
    std::string name; ///< HTML entities decoded
    std::string source;
    std::optional<std::int32_t> source_ordinal;
    bool is_preferred = false;
    bool is_canonical = true; ///< true for every row when the column does not exist
    friend bool operator==(const NameRow&, const NameRow&) = default;
};

/// One species found by its vernacular name: scientific name, matched name, its language.
struct AliasHit {
    std::string scientific_name;
    std::string alias;
    std::string language;
    friend bool operator==(const AliasHit&, const AliasHit&) = default;
};

/// Key of the keyword-lineage cache. `detail` carries the keyword hierarchy detail (simple or
/// detailed) of the keyword planner as a small integer, so this module needs no keyword type.
struct LineageKey {
    std::string name;
    std::string language_spec;
    std::uint8_t detail = 0;
    std::optional<std::string> chosen_common;
    friend bool operator==(const LineageKey&, const LineageKey&) = default;
};

} // namespace taxonomy
