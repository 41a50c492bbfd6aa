// Keyword lineages from the taxonomy and from candidate lists.
#include "core/keywords/lineage.hpp"

#include "core/collections/group_for_taxon.hpp"
#include "core/common/text.hpp"
#include "core/group_label/group_label.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

namespace keywords {

namespace {

std::string_view lineage_species_key(std::string_view name) {
    return common::trim_unicode(name.substr(0, name.find('(')));
}

// Absent means that the rank is not in the map; a rank stored with an empty text is returned as an
// empty string.
std::optional<std::string> lineage_rank(const RankMap& map, const char* key) {
    auto it = map.ranks.find(key);
    if (it == map.ranks.end()) return std::nullopt;
    return it->second;
}

/// The rank map, or the error of the lookup that left the taxon unfound.
Result<std::optional<RankMap>> taxonomy_ranks_checked(const taxonomy::TaxonomyDb& tax, std::string_view name) {
    std::string text(name);
    // Two lookups are tried in turn. An error of the first is held back, because the second may
    // still find the taxon.
    auto by_rank = tax.rank_level_node(text);
    std::optional<taxonomy::Taxon> taxon;
    if (by_rank && *by_rank) taxon = **by_rank;
    if (!taxon) {
        auto current = tax.by_name_current(text);
        if (!current) return std::unexpected(current.error());
        if (!*current) {
            // With the first lookup failed, "not found" is not certain. Returning its error
            // instead of an empty result keeps the memo from storing the taxon as unknown.
            if (!by_rank) return std::unexpected(by_rank.error());
            return std::optional<RankMap>{};
        }
        taxon = **current;
    }
    auto chain = tax.ancestors(taxon->id);
    if (!chain) return std::unexpected(chain.error());
    RankMap map;
    map.common = taxon->common;
    for (const auto& node : *chain) {
        map.ranks[node.rank] = node.name;
        if (node.rank == "species") {
            // The full name moves to "species_name" and "species" keeps the last word only: "Parus
            // major" gives "major". lineage_extended_chain joins that epithet to the genus again.
            map.ranks["species_name"] = node.name;
            auto words = taxonomy::split_whitespace(node.name);
            map.ranks["species"] = words.empty() ? std::string() : words.back();
        }
    }
    // When no genus node is among the ancestors, the first word of the species name stands in:
    // "Parus major" gives "Parus". The "genus_from_name" entry marks such a derived genus; its
    // value is empty, so test for the key.
    if (!map.ranks.empty() && !map.ranks.contains("genus")) {
        if (auto it = map.ranks.find("species_name"); it != map.ranks.end()) {
            auto words = taxonomy::split_whitespace(it->second);
            if (!words.empty()) {
                map.ranks["genus"] = words.front();
                map.ranks["genus_from_name"] = "";
            }
        }
    }
    return std::optional<RankMap>{std::move(map)};
}

/// The species leaf of key `key` whose rank map is `map`.
std::string lineage_leaf(const taxonomy::TaxonomyDb& tax, const std::string& key, const RankMap& map,
                         std::string_view spec, const std::optional<std::string>& chosen) {
    // The name is sought in order: the chosen one, the taxonomy's in the spec's languages, then
    // the taxon's own common name if English may stand in. A blank result counts as none, and the
    // scientific name becomes the leaf.
    auto name = localized_common(&tax, key, spec, chosen);
    if (!name && KeywordLang::parse(spec).english_fallback()) name = map.common;
    if (name && common::trim_unicode(*name).empty()) name.reset();
    auto base = taxonomy::rank_level_base_name(key);
    // When the key has a base name, that name is what appears as the scientific part. With the
    // name "Great Tit" and the key "Parus major", a "+latin-leaf" spec gives "Great Tit {Parus
    // major}".
    const std::string& scientific = base ? *base : key;
    if (name) return format_leaf(std::move(*name), scientific, spec);
    return scientific;
}

/// The extended chain of a rank map: kingdom to genus, then the binomial.
Lineage lineage_extended_chain(const RankMap& map) {
    Lineage chain;
    // The order of this list is the order of the path, top first. Missing ranks are skipped
    // without a placeholder, so a segment's index does not tell its rank.
    for (const char* rank : {"kingdom", "phylum", "class", "order", "family", "genus"})
        if (auto value = lineage_rank(map, rank)) chain.push_back(*value);
    auto genus = lineage_rank(map, "genus");
    auto species = lineage_rank(map, "species");
    std::optional<std::string> binomial;
    // For a taxon above species level there is no epithet, `binomial` stays absent and the chain
    // ends at its last rank.
    if (genus && species) binomial = taxonomy::scientific_name(*genus, *species);
    else if (species) binomial = taxonomy::normalize_scientific(lineage_rank(map, "species_name").value_or(""));
    append_common_name(chain, binomial);
    return chain;
}

/// `taxonomy_ranks_checked`, kept on the handle: the older shapes of every keyword language
/// ask for the same taxon again and again. A failed lookup is not kept.
Result<std::optional<RankMap>> taxonomy_ranks_kept(const taxonomy::TaxonomyDb& tax, std::string_view name) {
    // The rank map depends on the name alone, so language, detail and chosen name are not in the
    // key. If taxonomy_ranks_checked ever took one of them into account, the key would have to
    // include it.
    return tax.memo<std::optional<RankMap>>("keywords_rank_map", std::string(name),
                                            [&] { return taxonomy_ranks_checked(tax, name); });
}

Result<Lineage> lineage_from_taxonomy_checked(const taxonomy::TaxonomyDb& tax, std::string_view key,
                                              std::string_view spec, KeywordDetail detail,
                                              const std::optional<std::string>& chosen) {
    auto map = taxonomy_ranks_kept(tax, key);
    if (!map) return std::unexpected(map.error());
    // An unknown taxon is a successful empty lineage, distinct from the error above, and this
    // difference decides what lineage_from_taxonomy_chosen may cache.
    if (!*map) return Lineage{};
    std::string k(key);
    // The leaf is built before the chain because simple_ranks compares the order and family names
    // with it.
    auto leaf = lineage_leaf(tax, k, **map, spec, chosen);
    Lineage chain = detail == KeywordDetail::Simple
                        ? simple_ranks(lineage_rank(**map, "class"), lineage_rank(**map, "order"),
                                       lineage_rank(**map, "family"), &tax, spec, leaf)
                        : lineage_extended_chain(**map);
    // Without a common name the leaf equals the binomial and is dropped here, so an extended path
    // ends "Parus", "Parus major"; with one it ends "Parus major", "Great Tit".
    append_common_name(chain, leaf);
    return chain;
}

/// A trimmed, non-empty string member of `object`, else absent.
std::optional<std::string> lineage_string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // The type test must come before get_ref, which throws when the value is not a string.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto trimmed = common::trim_unicode(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<RankMap> taxonomy_ranks(const taxonomy::TaxonomyDb& tax, std::string_view name) {
    auto map = taxonomy_ranks_kept(tax, name);
    // Callers of this form cannot tell a failed lookup from an unknown taxon; both come back
    // absent.
    if (!map) return std::nullopt;
    return *map;
}

Lineage simple_ranks(const std::optional<std::string>& class_name, const std::optional<std::string>& order,
                     const std::optional<std::string>& family, const taxonomy::TaxonomyDb* tax,
                     std::string_view spec, const std::optional<std::string>& leaf) {
    Lineage list;
    auto lang = KeywordLang::parse(spec);
    if (class_name) {
        // The group is looked up from class and family together; where there is none, the class
        // name itself is used as the group.
        auto group = collections::group_for_taxon(*class_name, family.value_or("")).value_or(*class_name);
        switch (lang.kind) {
        case KeywordLang::Kind::Language:
            // One exact language is asked for, and without a label in it the scientific class name
            // is shown.
            list.push_back(group_label::group_label_exact(group, lang.text).value_or(*class_name));
            break;
        case KeywordLang::Kind::Latin: list.push_back(*class_name); break;
        // Only the two cascade kinds arrive here, and for both name_code() holds a value, though
        // possibly an empty one. Only the first language of the cascade is used.
        default: list.push_back(group_label::group_label(group, *lang.name_code())); break;
        }
    }
    auto trimmed_leaf = leaf ? common::trim_unicode(*leaf) : std::string_view{};
    auto code = lang.name_code();
    for (const auto* rank : {&order, &family}) {
        if (!*rank) continue;
        const std::string& scientific = **rank;
        std::string candidate = scientific;
        // Order and family are translated into the first language only. Without a taxonomy, a code
        // or a name in that language, the scientific name stays.
        if (lang.kind != KeywordLang::Kind::Latin && tax && code && !code->empty()) {
            if (auto name = tax->rank_name_exact(scientific, std::string(*code))) candidate = common::upper_first(*name);
        }
        // A translated rank must differ from the leaf and from the segments above it. If the
        // family Pandionidae is called "osprey" and the leaf is "Osprey", the family is written as
        // "Pandionidae"; otherwise the caller's append_common_name would drop the leaf as a repeat
        // and the path would end at the family.
        bool repeats = (leaf && common::equals_ascii_nocase(candidate, trimmed_leaf)) ||
                       std::any_of(list.begin(), list.end(), [&](const std::string& segment) {
                           return common::equals_ascii_nocase(segment, candidate);
                       });
        list.push_back(repeats ? scientific : std::move(candidate));
    }
    return list;
}

Lineage lineage_from_taxonomy_uncached(const taxonomy::TaxonomyDb& tax, std::string_view key,
                                       std::string_view spec, KeywordDetail detail,
                                       const std::optional<std::string>& chosen) {
    // This goes past the lineage cache, but the rank map still comes from the memo. `key` is used
    // as given, with no cut at "(", and a failed lookup becomes an empty lineage.
    return lineage_from_taxonomy_checked(tax, key, spec, detail, chosen).value_or(Lineage{});
}

Lineage lineage_from_taxonomy_chosen(const taxonomy::TaxonomyDb& tax, std::string_view name,
                                     std::string_view spec, KeywordDetail detail,
                                     const std::optional<std::string>& chosen) {
    auto key = lineage_species_key(name);
    if (key.empty()) return {};
    // The key holds every input that shapes the result, including the leaf marker inside `spec`. A
    // new parameter must be added here too, or lineages built for another value of it would be
    // returned.
    taxonomy::LineageKey cache_key{std::string(key), std::string(spec), detail, chosen};
    // A lineage left empty by a failed lookup is returned but not cached (see cached_lineage).
    return tax.cached_lineage(cache_key, [&] { return lineage_from_taxonomy_checked(tax, key, spec, detail, chosen); });
}

Lineage lineage_from_taxonomy_detail(const taxonomy::TaxonomyDb& tax, std::string_view name,
                                     std::string_view spec, KeywordDetail detail) {
    return lineage_from_taxonomy_chosen(tax, name, spec, detail, std::nullopt);
}

Lineage lineage_from_taxonomy(const taxonomy::TaxonomyDb& tax, std::string_view name, std::string_view spec) {
    return lineage_from_taxonomy_detail(tax, name, spec, KeywordDetail::Extended);
}

Lineage candidate_lineage(const nlohmann::json& candidate, std::string_view species, const taxonomy::TaxonomyDb* tax,
                          std::string_view spec, KeywordDetail detail, const std::optional<std::string>& chosen) {
    if (!candidate.is_object()) return {};
    std::optional<std::string> own_name;
    auto named = candidate.find("commonName");
    // The second spelling is read only when "commonName" is missing altogether, not when it is
    // present but not a string.
    if (named == candidate.end()) named = candidate.find("common_name");
    if (named != candidate.end() && named->is_string()) own_name = named->get<std::string>();

    // The candidate's own name comes last, after the chosen name and the taxonomy's, and only
    // where the language choice lets English stand in.
    auto leaf_name = leaf_common_name(tax, species, spec, chosen, own_name);
    if (leaf_name && common::trim_unicode(*leaf_name).empty()) leaf_name.reset();
    std::string binomial = taxonomy::binomial_of_label(species);
    std::optional<std::string> leaf;
    if (leaf_name) leaf = format_leaf(std::move(*leaf_name), binomial, spec);
    else if (!binomial.empty()) leaf = format_leaf(binomial, binomial, spec);

    Lineage lineage;
    auto ranks = candidate.find("taxonomy");
    // Without a "taxonomy" object the path consists of the leaf alone, or is empty when there is
    // no leaf either.
    if (ranks != candidate.end() && ranks->is_object()) {
        if (detail == KeywordDetail::Simple) {
            lineage = simple_ranks(lineage_string_member(*ranks, "class"), lineage_string_member(*ranks, "order"),
                                   lineage_string_member(*ranks, "family"), tax, spec, leaf);
        } else {
            for (const char* rank : {"kingdom", "phylum", "class", "order", "family", "genus"})
                if (auto value = lineage_string_member(*ranks, rank)) lineage.push_back(*value);
            auto genus = lineage_string_member(*ranks, "genus");
            auto epithet = lineage_string_member(*ranks, "species");
            // Genus and epithet must both be present to be joined; otherwise the binomial taken
            // from the label is used, so a half-filled candidate still gets its species level.
            append_common_name(lineage, genus && epithet ? taxonomy::scientific_name(*genus, *epithet)
                                                         : taxonomy::normalize_scientific(binomial));
        }
    }
    append_common_name(lineage, leaf);
    return lineage;
}

Lineage lineage_for_species_chosen(std::string_view candidates, std::string_view species,
                                   const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail,
                                   const std::optional<std::string>& chosen) {
    // Exceptions are switched off, so malformed text gives a discarded value, which is treated
    // like an empty list.
    auto list = nlohmann::json::parse(candidates, nullptr, false);
    if (list.is_discarded() || !list.is_array() || list.empty()) return {};
    auto match = std::find_if(list.begin(), list.end(), [&](const nlohmann::json& item) {
        if (!item.is_object()) return false;
        auto label = item.find("label");
        // The whole label must match exactly, letter case and any part in parentheses included.
        // With repeated labels the first one is used.
        return label != item.end() && label->is_string() && label->get_ref<const std::string&>() == species;
    });
    // The species must be among the candidates even if the taxonomy knows it; without a match the
    // taxonomy is not asked.
    if (match == list.end()) return {};
    if (tax) {
        auto lineage = lineage_from_taxonomy_chosen(*tax, species, spec, detail, chosen);
        // An empty lineage means an unknown species or a failed lookup, and in both cases the
        // ranks stored with the candidate take over.
        if (!lineage.empty()) return lineage;
    }
    return candidate_lineage(*match, species, tax, spec, detail, chosen);
}

Lineage lineage_for_species_detail(std::string_view candidates, std::string_view species,
                                   const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    // With no chosen name passed, the leaf comes from the taxonomy or the candidate.
    return lineage_for_species_chosen(candidates, species, tax, spec, detail, std::nullopt);
}

Lineage lineage_for_species(std::string_view candidates, std::string_view species, const taxonomy::TaxonomyDb* tax,
                            std::string_view spec) {
    return lineage_for_species_detail(candidates, species, tax, spec, KeywordDetail::Extended);
}

} // namespace keywords
