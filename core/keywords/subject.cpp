// Species subject for the metadata templates.
#include "core/keywords/subject.hpp"

#include "core/common/text.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/lineage.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

namespace keywords {

namespace {

using SubjectRanks = std::map<std::string, std::string>;

// The returned pointer refers into `item`, so it stays valid only while the parsed list lives
// unchanged. A candidate that is no object, or whose label is no string, gives null and is passed
// over by the caller.
const std::string* subject_label_of(const nlohmann::json& item) {
    if (!item.is_object()) return nullptr;
    auto label = item.find("label");
    return label != item.end() && label->is_string() ? &label->get_ref<const std::string&>() : nullptr;
}

/// The non-empty string members of a candidate's "taxonomy" object, as stored.
SubjectRanks subject_candidate_ranks(const nlohmann::json* item) {
    SubjectRanks ranks;
    if (!item) return ranks;
    auto taxonomy = item->find("taxonomy");
    if (taxonomy == item->end() || !taxonomy->is_object()) return ranks;
    // Null, numeric and empty values are dropped, so an object holding nothing else counts as no
    // ranks at all and lets the caller try its next source.
    for (const auto& [key, value] : taxonomy->items())
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) ranks[key] = value.get<std::string>();
    return ranks;
}

std::optional<std::string> subject_rank(const SubjectRanks& ranks, const char* key) {
    auto it = ranks.find(key);
    if (it == ranks.end()) return std::nullopt;
    return it->second;
}

} // namespace

metadata_sync::Subject subject_for_species(std::string_view candidates, std::string_view species,
                                           const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                           const std::optional<std::string>& chosen,
                                           const std::vector<std::string>& synonym_languages) {
    // Parsing runs with exceptions off. Malformed text and valid JSON that is not an array both
    // become an empty array, so the candidate loop simply finds nothing.
    auto list = nlohmann::json::parse(candidates, nullptr, false);
    if (list.is_discarded() || !list.is_array()) list = nlohmann::json::array();
    const std::string binomial = taxonomy::binomial_of_label(species);

    // Both pointers refer into `list`, which must not be changed from here on. The first match of
    // each kind wins.
    const nlohmann::json* exact = nullptr;
    const nlohmann::json* same_binomial = nullptr;
    for (const auto& item : list) {
        const std::string* label = subject_label_of(item);
        if (!label) continue;
        if (!exact && *label == species) exact = &item;
        if (!same_binomial && taxonomy::binomial_of_label(*label) == binomial) same_binomial = &item;
    }

    SubjectRanks ranks = subject_candidate_ranks(exact);
    // Ranks come whole from one source and are never merged: the exact candidate, then the
    // taxonomy, then the candidate with the same binomial. An exact candidate that only has a
    // genus therefore ends the search and leaves family, order and class absent.
    if (ranks.empty() && tax) {
        if (auto map = taxonomy_ranks(*tax, binomial)) ranks = map->ranks;
    }
    if (ranks.empty()) ranks = subject_candidate_ranks(same_binomial);

    // The name source is chosen apart from the rank source: an exact candidate is used here even
    // when its ranks were empty.
    const nlohmann::json* named = exact ? exact : same_binomial;
    std::optional<std::string> own_name;
    if (named) {
        auto it = named->find("commonName");
        if (it == named->end()) it = named->find("common_name");
        if (it != named->end() && it->is_string()) own_name = it->get<std::string>();
    }
    auto common_name = leaf_common_name(tax, species, spec, chosen, own_name);
    // A name of nothing but white space counts as absent, so the binomial can take its place
    // further down.
    if (common_name && common::trim_unicode(*common_name).empty()) common_name.reset();

    metadata_sync::Subject subject;
    auto lang = KeywordLang::parse(spec);
    const bool keeps_binomial_name =
        lang.kind == KeywordLang::Kind::Language || lang.kind == KeywordLang::Kind::Latin;
    if (tax && !binomial.empty()) {
        if (lang.kind == KeywordLang::Kind::Cascade || lang.kind == KeywordLang::Kind::StrictCascade) {
            // Languages given by the caller replace the cascade of the spec; they are not added to
            // it.
            auto languages = synonym_languages.empty() ? lang.cascade() : synonym_languages;
            subject.synonyms = synonyms_among(*tax, binomial, languages, common_name, std::nullopt);
        } else if (lang.kind == KeywordLang::Kind::Language) {
            std::string code(lang.text);
            auto accepted = tax->locale_chain({code});
            // The single language is passed with its locale chain, or with an empty list when the
            // chain lookup fails.
            subject.synonyms = synonyms_among(*tax, binomial, {code}, common_name,
                                              accepted ? *accepted : std::vector<std::string>{});
        }
    }
    // This has to follow the synonym lookup, which must see that no common name was found instead
    // of getting the binomial as one. The cascade kinds leave the name absent.
    if (keeps_binomial_name && !common_name && !binomial.empty()) common_name = binomial;

    subject.common_name = std::move(common_name);
    if (!binomial.empty()) {
        subject.taxon_id = binomial;
        subject.scientific_name = taxonomy::normalize_scientific(binomial);
    }
    subject.genus = subject_rank(ranks, "genus");
    subject.family = subject_rank(ranks, "family");
    subject.order = subject_rank(ranks, "order");
    subject.class_name = subject_rank(ranks, "class");
    return subject;
}

} // namespace keywords
