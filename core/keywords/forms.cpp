// Regional-form, domestic-dog and breed leaves; old epithets; synonyms of a species.
#include "core/keywords/forms.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/database/name_choices.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/keywords/lineage.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <array>
#include <utility>

namespace keywords {

namespace {

/// The language of single-name lookups and whether only its own chain counts; absent for Latin.
std::optional<std::pair<std::string, bool>> forms_language(std::string_view spec) {
    // The flag in the pair is handed to the taxonomy as `strict`. Only the plain cascade sets it
    // to false, by leaving the switch and reaching the last return.
    auto lang = KeywordLang::parse(spec);
    switch (lang.kind) {
    case KeywordLang::Kind::Latin: return std::nullopt;
    case KeywordLang::Kind::Language: return std::pair{std::string(lang.text), true};
    case KeywordLang::Kind::StrictCascade: return std::pair{std::string(*lang.name_code()), true};
    case KeywordLang::Kind::Cascade: break;
    }
    return std::pair{std::string(*lang.name_code()), false};
}

bool forms_is_blank(std::string_view text) { return common::trim_unicode(text).empty(); }

// Four to six ASCII capitals and nothing else: "ABCD" counts, "Abcd" and "ABC" do not. A real name
// written wholly in capitals at that length counts too.
bool forms_is_species_code(std::string_view name) {
    return name.size() >= 4 && name.size() <= 6 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// This is a substring test on lowered text, so the closing parenthesis that the caller leaves in
// "Domestic Dog)" does no harm.
bool forms_contains_dog(std::string_view text) {
    return common::ascii_lower(text).find("dog") != std::string::npos;
}

} // namespace

std::optional<std::string> detection_form(db::Connection& conn, std::int64_t detection_id) {
    auto rows = conn.execute("SELECT validated_form FROM detections WHERE id = ?", {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto form = rows->get_text(0, 0);
    if (!form || forms_is_blank(*form)) return std::nullopt;
    // The text is returned as stored; trimming was only for the blank test.
    return form;
}

std::optional<FormParts> confirmed_form(db::Connection& conn, std::int64_t detection_id, std::string_view species,
                                        const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    auto rows = conn.execute("SELECT validated_form FROM detections WHERE id = ?", {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto form = rows->get_text(0, 0);
    if (!form) return std::nullopt;
    // A blank form is passed on as it is, because `form_parts_for` trims it and refuses an empty
    // result.
    return form_parts_for(&conn, *form, species, tax, spec);
}

std::optional<FormParts> form_parts_for(db::Connection* conn, std::string_view form, std::string_view species,
                                        const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    if (!tax) return std::nullopt;
    auto binomial = taxonomy::binomial_of_label(species);
    std::string trinomial(common::trim_unicode(form));
    // The form is trimmed once here, and this trimmed text serves as memo key, choice key and
    // lookup name alike.
    if (trinomial.empty() || !tax->has_regional_forms()) return std::nullopt;
    // The taxonomy does not change under its handle: the form's id is kept there.
    auto form_id = tax->memo<std::optional<std::int64_t>>(
        "keywords_form_id", taxonomy::join_unit({trinomial, binomial}),
        [&] { return tax->form_id_of(trinomial, binomial); });
    // The outer test covers a memo without a value, the inner one a form the taxonomy does not
    // know under this species. The species is part of the memo key, so one form asked under two
    // species gets two answers.
    if (!form_id || !*form_id) return std::nullopt;

    // The scientific name is set before any language work, so a Latin spec still returns parts,
    // only without a leaf.
    FormParts parts{taxonomy::normalize_scientific(trinomial), std::nullopt};
    auto language = forms_language(spec);
    if (!language || language->first.empty()) return parts;
    const auto& [code, strict] = *language;

    // Stored choices come ahead of the taxonomy's names. Without a connection, or when the choices
    // cannot be read, the taxonomy alone decides.
    if (conn) {
        if (auto choices = database_migrations::form_name_choices(*conn, {trinomial})) {
            auto form_key = common::lower_unicode(trinomial);
            auto code_key = common::lower_unicode(common::trim_unicode(code));
            auto found = choices->find({form_key, code_key});
            // An exact code wins over its base language: "pt-BR" is looked up as "pt-br" first and
            // then as "pt".
            if (found == choices->end() && code_key.find('-') != std::string::npos)
                found = choices->find({form_key, code_key.substr(0, code_key.find('-'))});
            if (found != choices->end()) {
                // A choice stored blank hides the taxonomy's name on purpose.
                if (!forms_is_blank(found->second)) parts.leaf = format_leaf(found->second, trinomial, spec);
                return parts;
            }
        }
    }
    if (auto name = tax->regional_form_name(trinomial, binomial, code, strict); name && !forms_is_blank(*name))
        parts.leaf = format_leaf(*name, trinomial, spec);
    return parts;
}

std::optional<std::string> form_leaf_for(db::Connection* conn, std::string_view form, std::string_view species,
                                         const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    auto parts = form_parts_for(conn, form, species, tax, spec);
    if (!parts) return std::nullopt;
    // A known form always yields some leaf: its common name, or its scientific name when there is
    // none, as with a Latin spec.
    return parts->leaf ? *parts->leaf : parts->trinomial;
}

Lineage with_form(Lineage lineage, const std::optional<FormParts>& form, std::string_view species,
                  KeywordDetail detail) {
    if (!form || lineage.empty()) return lineage;
    if (detail == KeywordDetail::Simple) {
        // A simple lineage has no scientific segment to replace, so a form without a common name
        // leaves it unchanged.
        if (!form->leaf) return lineage;
        lineage.pop_back();
        append_common_name(lineage, form->leaf);
        return lineage;
    }
    auto binomial = taxonomy::normalize_scientific(species);
    auto at = std::find_if(lineage.begin(), lineage.end(),
                           [&](const std::string& segment) { return common::equals_ascii_nocase(segment, binomial); });
    // The segment after the species is copied out first, because the erase below destroys it and
    // invalidates the iterator.
    std::optional<std::string> after_binomial;
    if (at != lineage.end() && std::next(at) != lineage.end()) after_binomial = *std::next(at);
    // The species segment goes together with everything after it. If the species was not found,
    // `at` is the end, nothing is erased and the form is added after the existing segments.
    lineage.erase(at, lineage.end());
    append_common_name(lineage, form->trinomial);
    // The form's own name wins, otherwise the species' name is kept. With form T, A|Vulpes
    // vulpes|Red Fox becomes A|T|Red Fox, or A|T|L when the form has the leaf L.
    append_common_name(lineage, form->leaf ? form->leaf : after_binomial);
    return lineage;
}

std::optional<std::string> breed_leaf(db::Connection& conn, std::int64_t detection_id, std::string_view species) {
    // Testing the species first spares other animals the query.
    if (!breed::is_dog(species)) return std::nullopt;
    auto rows = conn.execute("SELECT breed, breed_prob FROM detections WHERE id = ?", {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return breed_leaf_of(rows->get_text(0, 0), rows->get_double(0, 1), species);
}

std::optional<std::string> breed_leaf_of(const std::optional<std::string>& breed, std::optional<double> probability,
                                         std::string_view species) {
    if (!breed::is_dog(species)) return std::nullopt;
    if (!breed || breed->empty() || *breed == "wolf" || !probability) return std::nullopt;
    // The narrowing to float matters at the limit: a stored 0.3 becomes equal to 0.3f and passes,
    // whereas compared as a double it would be less than 0.3f, about 0.300000012, and be refused.
    if (static_cast<float>(*probability) < 0.3f) return std::nullopt;
    return breed::pretty_label(*breed);
}

Lineage dog_named(db::Connection& conn, std::int64_t detection_id, std::string_view species, Lineage lineage,
                  const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    if (!breed::is_dog(species)) return lineage;
    std::optional<std::string> stored;
    // A failed read leaves `stored` empty, which `dog_named_with` treats like any breed other than
    // "wolf", so the dog's name is still applied.
    if (auto rows = conn.execute("SELECT breed FROM detections WHERE id = ?", {detection_id}); rows && rows->row_count())
        stored = rows->get_text(0, 0);
    return dog_named_with(stored, species, std::move(lineage), tax, spec);
}

Lineage dog_named_with(const std::optional<std::string>& breed, std::string_view species, Lineage lineage,
                       const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    // The word has to stand after the parenthesis: "Canis lupus (Gray Wolf)" keeps its lineage
    // whatever `is_dog` says. The cheap text tests run first.
    auto paren = species.find('(');
    if (paren == std::string_view::npos || !forms_contains_dog(species.substr(paren + 1)) || !breed::is_dog(species))
        return lineage;
    if (lineage.empty()) return lineage;
    auto language = forms_language(spec);
    // A Latin spec has no common name to replace.
    if (!language) return lineage;
    auto dog_name = domestic_dog_name(language->first);
    if (!dog_name || (breed && *breed == "wolf")) return lineage;

    auto binomial = taxonomy::binomial_of_label(species);
    // These are the common names the last segment may carry for the species as a whole, in the
    // spec's language and as the taxonomy's own default.
    std::vector<std::string> names;
    if (tax) {
        if (auto name = localized_common(tax, binomial, spec, std::nullopt)) names.push_back(*name);
        if (auto map = taxonomy_ranks(*tax, binomial); map && map->common) names.push_back(*map->common);
    }
    for (const auto& name : names) {
        // Only a last segment equal to one of those names is replaced, so another leaf, such as a
        // regional form's, stays. Both sides must have gone through `format_leaf`, or a formatted
        // leaf would never match.
        if (common::equals_ascii_nocase(format_leaf(name, binomial, spec), lineage.back())) {
            lineage.back() = format_leaf(*dog_name, binomial, spec);
            break;
        }
    }
    return lineage;
}

std::optional<std::string> domestic_dog_name(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> names{{
        {"en", "Domestic Dog"},
        {"fr", "Chien domestique"},
        {"de", "Haushund"},
        {"es", "Perro doméstico"},
        {"it", "Cane domestico"},
        {"ja", "イヌ"},
    }};
    // Only the first two bytes decide, so "fr-CA" finds the French name. The boundary test keeps
    // `substr` from cutting a multi-byte character in half.
    if (code.size() < 2 || !common::char_boundary(code, 2)) return std::nullopt;
    for (const auto& [language, name] : names)
        if (common::equals_ascii_nocase(code.substr(0, 2), language)) return std::string(name);
    return std::nullopt;
}

std::optional<std::string> old_epithet(std::string_view species, KeywordDetail detail) {
    if (detail == KeywordDetail::Simple || taxonomy::rank_level_base_name(species)) return std::nullopt;
    // Without a parenthesis `find` gives npos and the whole text is taken. "Vulpes vulpes (Red
    // Fox)" gives two words and the result "vulpes"; a single word gives nothing.
    auto words = taxonomy::split_whitespace(species.substr(0, species.find('(')));
    if (words.size() < 2) return std::nullopt;
    return common::lower_unicode(words[1]);
}

std::vector<std::string> synonyms_among(const taxonomy::TaxonomyDb& tax, std::string_view species,
                                        const std::vector<std::string>& languages,
                                        const std::optional<std::string>& left_out,
                                        const std::optional<std::vector<std::string>>& accepted) {
    std::string label(species);
    auto current = tax.current_nodes({label});
    if (!current) return {};
    auto node = current->find(label);
    if (node == current->end()) return {};
    auto groups = tax.name_groups(node->second.id, languages);
    if (!groups) return {};
    // The synonyms come from one group only, the first in the taxonomy's order that has items and
    // an accepted code. Names of different groups are never mixed.
    const taxonomy::NameGroup* chosen = nullptr;
    for (const auto& group : groups->groups) {
        if (group.items.empty()) continue;
        // An absent `accepted` admits every group, while a present but empty list admits none.
        if (accepted && std::none_of(accepted->begin(), accepted->end(), [&](const std::string& code) {
                return common::equals_ascii_nocase(code, group.code);
            }))
            continue;
        chosen = &group;
        break;
    }
    if (!chosen) return {};
    // This is a view into `left_out`, which outlives the loop.
    auto skip = left_out ? common::trim_unicode(*left_out) : std::string_view{};
    std::vector<std::string> out;
    for (const auto& item : chosen->items) {
        auto name = common::trim_unicode(item.name);
        if (name.empty() || (left_out && common::equals_ascii_nocase(name, skip)) || forms_is_species_code(name))
            continue;
        // The first spelling wins: "Red Fox" followed by "red fox" keeps only "Red Fox". Only
        // ASCII letters are folded, so accented letters in different case count as different.
        if (std::any_of(out.begin(), out.end(), [&](const std::string& kept) { return common::equals_ascii_nocase(kept, name); }))
            continue;
        out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> synonyms_for(const taxonomy::TaxonomyDb& tax, std::string_view species,
                                      const std::vector<std::string>& languages,
                                      const std::optional<std::string>& left_out) {
    // With no accepted list, the first group that has items is used whatever its language.
    return synonyms_among(tax, species, languages, left_out, std::nullopt);
}

} // namespace keywords
