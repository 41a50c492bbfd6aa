// Plain records of the taxonomy store (taxa, current names, locales, ranked name rows, name
// options, outside links, rank lineages) and their JSON forms.
#pragma once

#include "core/common/result.hpp"
#include "core/keywords/keyword_detail.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxonomy {

/// A member of a split species: the current node, its catalogue id and its name.
struct SplitTarget {
    std::int64_t node_id = 0;
    std::optional<std::int64_t> catalog_id;
    std::string name;
};

/// A synonym row that matches a name: its change type, confidence, target node and target name.
struct SynonymTarget {
    std::optional<std::string> change_type;
    std::optional<std::string> confidence;
    std::optional<std::int64_t> node_id;
    std::optional<std::string> name;
};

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

/// Key of the keyword-lineage cache: species key, keyword language spec (untrimmed), hierarchy
/// detail and the user's chosen common name.
struct LineageKey {
    std::string name;
    std::string language_spec;
    keywords::KeywordDetail detail;
    std::optional<std::string> chosen_common;
    friend bool operator==(const LineageKey&, const LineageKey&) = default;
};

/// One common name offered in the name-choice dialog.
struct NameOption {
    std::string name;
    std::string source;
    bool is_resolved = false; ///< the one name the system would pick by itself
    friend bool operator==(const NameOption&, const NameOption&) = default;
};

/// The names of one language of the cascade, best first.
struct NameGroup {
    std::string code; ///< lower case
    std::string display_name;
    std::vector<NameOption> items;
    std::uint32_t tier = 0; ///< 1-based position of the language in the cascade
    friend bool operator==(const NameGroup&, const NameGroup&) = default;
};

/// Name-choice material of one taxon: one group per cascade language and its former names.
struct NameGroups {
    std::vector<NameGroup> groups;
    std::vector<std::string> synonyms;
    std::optional<std::string> resolved;
    friend bool operator==(const NameGroups&, const NameGroups&) = default;
};

/// Writes {"is_resolved","name","source"} (every member present). Never fails.
void to_json(nlohmann::json& out, const NameOption& option);
/// Writes {"code","display_name","items","tier"} (every member present). Never fails.
void to_json(nlohmann::json& out, const NameGroup& group);

/// Base addresses of the public services that taxa and forms link to; the identifier follows.
inline constexpr std::string_view kInatTaxonUrl = "https://www.inaturalist.org/taxa/";
inline constexpr std::string_view kWikidataItemUrl = "https://www.wikidata.org/wiki/";
inline constexpr std::string_view kEbirdSpeciesUrl = "https://ebird.org/species/";
inline constexpr std::string_view kGbifSpeciesUrl = "https://www.gbif.org/species/";

/// Addresses of a species' pages on public services; absent where no identifier is known.
struct ExternalLinks {
    std::optional<std::string> inat;
    std::optional<std::string> wikidata;
    std::optional<std::string> ebird;
    std::optional<std::string> gbif;
    bool is_bird = false;
    friend bool operator==(const ExternalLinks&, const ExternalLinks&) = default;
};

/// Writes {"ebird","gbif","inat","isBird","wikidata"}; absent links are null. Never fails.
void to_json(nlohmann::json& out, const ExternalLinks& links);

/// The seven ranks, kingdom to species, of one taxon; any of them may be absent.
struct Taxonomy {
    std::optional<std::string> kingdom;
    std::optional<std::string> phylum;
    std::optional<std::string> class_name; ///< "class" in JSON
    std::optional<std::string> order;
    std::optional<std::string> family;
    std::optional<std::string> genus;
    std::optional<std::string> species;
    friend bool operator==(const Taxonomy&, const Taxonomy&) = default;
};

/// Writes the seven members in ascending key order, absent ones as null. Never fails.
void to_json(nlohmann::json& out, const Taxonomy& taxonomy);
/// Reads the seven members (each null or a string; a missing one is absent; other members are
/// ignored). A value that is not an object gives Errc::parse naming "struct Taxonomy"; a member
/// of another type gives Errc::parse naming the member.
Result<Taxonomy> taxonomy_from_json(const nlohmann::json& value);

/// A former species name that a certain synonym links to another current name, with the
/// ranks of the current name ("" where its lineage lacks one).
struct RenamedSpecies {
    std::string old_name;
    std::string current_name;
    std::string kingdom;
    std::string phylum;
    std::string class_name;
    std::string order;
    std::string family;
    std::string genus;
    friend bool operator==(const RenamedSpecies&, const RenamedSpecies&) = default;
};

} // namespace taxonomy
