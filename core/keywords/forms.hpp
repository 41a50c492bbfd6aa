// The ends of a species lineage that a detection's own decisions change: a confirmed regional
// form, a domestic dog's name, a dog breed leaf; the old epithet segment; a species' synonyms.
#pragma once

#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db
namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace keywords {

/// A regional form as keywords show it.
struct FormParts {
    std::string trinomial;           ///< normalised scientific form
    std::optional<std::string> leaf; ///< its name in the keyword language, formatted as a leaf
    friend bool operator==(const FormParts&, const FormParts&) = default;
};

/// The detection's stored form when it is not blank; absent for no row, NULL or a failed read.
std::optional<std::string> detection_form(db::Connection& conn, std::int64_t detection_id);
/// The form parts of the detection's stored form; absent when there is none or it is not a
/// known form of the species.
std::optional<FormParts> confirmed_form(db::Connection& conn, std::int64_t detection_id, std::string_view species,
                                        const taxonomy::TaxonomyDb* tax, std::string_view spec);
/// The form parts of `form` for the species: the user's chosen name (read on `conn` when given)
/// before the taxonomy's; absent without taxonomy or when the form is not one of the species.
std::optional<FormParts> form_parts_for(db::Connection* conn, std::string_view form, std::string_view species,
                                        const taxonomy::TaxonomyDb* tax, std::string_view spec);
/// The form's leaf, else its trinomial; absent without form parts.
std::optional<std::string> form_leaf_for(db::Connection* conn, std::string_view form, std::string_view species,
                                         const taxonomy::TaxonomyDb* tax, std::string_view spec);
/// The lineage with the species level replaced by the form (see the detail's rules); unchanged
/// without form parts or for an empty lineage.
Lineage with_form(Lineage lineage, const std::optional<FormParts>& form, std::string_view species,
                  KeywordDetail detail);

/// The breed leaf of a dog detection: the displayed breed when its probability is at least 0.3
/// and it is not "wolf"; absent otherwise or when the read fails.
std::optional<std::string> breed_leaf(db::Connection& conn, std::int64_t detection_id, std::string_view species);
/// `breed_leaf` of a breed and probability already read.
std::optional<std::string> breed_leaf_of(const std::optional<std::string>& breed, std::optional<double> probability,
                                         std::string_view species);
/// `dog_named_with` with the detection's stored breed (none when the read fails).
Lineage dog_named(db::Connection& conn, std::int64_t detection_id, std::string_view species, Lineage lineage,
                  const taxonomy::TaxonomyDb* tax, std::string_view spec);
/// For a domestic dog label, the wolf's common-name leaf replaced by the domestic dog's name in
/// the chosen language; the lineage unchanged otherwise.
Lineage dog_named_with(const std::optional<std::string>& breed, std::string_view species, Lineage lineage,
                       const taxonomy::TaxonomyDb* tax, std::string_view spec);
/// The domestic dog's name in the language of `code` (en, fr, de, es, it, ja); absent otherwise.
std::optional<std::string> domestic_dog_name(std::string_view code);
/// The lower-cased second word of a binomial label (extended detail only, not for 'Genus sp.').
std::optional<std::string> old_epithet(std::string_view species, KeywordDetail detail);

/// The names of the first name group (among the accepted languages when a list is given) of the
/// species' current node, trimmed, without species codes, the left-out name and ASCII-case
/// repeats; empty when a lookup fails.
std::vector<std::string> synonyms_among(const taxonomy::TaxonomyDb& tax, std::string_view species,
                                        const std::vector<std::string>& languages,
                                        const std::optional<std::string>& left_out,
                                        const std::optional<std::vector<std::string>>& accepted);
/// `synonyms_among` without an accept list.
std::vector<std::string> synonyms_for(const taxonomy::TaxonomyDb& tax, std::string_view species,
                                      const std::vector<std::string>& languages,
                                      const std::optional<std::string>& left_out);

} // namespace keywords
