// Taxon records of the Analysis block and the species summaries of a photo.
#include "desktop/metadata/analysis_taxa.hpp"

#include "core/common/text.hpp"
#include "core/metadata_sync/templates.hpp"
#include "core/taxonomy/candidates.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <variant>

namespace server {

namespace {

// Blank counts as absent: a value of only spaces gives nothing. A kept value is returned as
// stored, not trimmed.
std::optional<std::string> taxa_non_blank(const std::optional<std::string>& value) {
    if (!value || common::trim_unicode(*value).empty()) return std::nullopt;
    return value;
}

/// The taxonomy's common name of `name` in `code`; nothing when it has none or the look-up fails.
std::optional<std::string> taxa_common_name(const taxonomy::TaxonomyDb& tax, const std::string& name,
                                            const std::string& code) {
    auto names = tax.common_names({name}, code);
    // A failed look-up and a name without an entry end the same way, so callers cannot tell them
    // apart.
    if (!names) return std::nullopt;
    auto it = names->find(name);
    if (it == names->end()) return std::nullopt;
    return it->second;
}

// Reads the ranks in three steps (look-up, parse, conversion). Whichever gives nothing ends the
// search, and analysis_taxon then leaves the rank members absent.
std::optional<taxonomy::Taxonomy> taxa_ranks_of(const taxonomy::TaxonomyDb& tax, const std::string& name) {
    auto json_text = tax.validated_taxonomy_json(name);
    if (!json_text) return std::nullopt;
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next,
    // instead of a throw that would break the "never fails" rule of the callers.
    auto parsed = nlohmann::json::parse(*json_text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    auto ranks = taxonomy::taxonomy_from_json(parsed);
    if (!ranks) return std::nullopt;
    return *ranks;
}

/// The language `common` belongs to along `languages`; "en" when the English name equals it too.
std::string taxa_vernacular_lang(const taxonomy::TaxonomyDb& tax, const std::string& name,
                                 const std::string& common, const std::vector<std::string>& languages) {
    // Read once before the loop. When there is no English name this stays empty and never equals
    // `common`, so the language's own code is returned.
    const std::optional<std::string> english = taxa_common_name(tax, name, "en");
    for (const std::string& code : languages) {
        // Compares an optional with a text: a language without a name, or whose look-up failed,
        // counts as different and is passed over.
        if (taxa_common_name(tax, name, code) != common) continue;
        // With languages {"fr", "en"} and a name that is the same in both, "fr" matches first but
        // "en" is returned. With differing names the result is "fr".
        return english == common ? std::string("en") : code;
    }
    // No listed language has this name, as can happen with a stored hint. analysis_taxon then
    // still writes the vernacular, with an empty language.
    return {};
}

// The pointer refers into `candidate` and is null when its origin is of another kind, so it must
// not outlive the candidate.
const taxonomy::OriginSplitMember* taxa_split_member(const taxonomy::ResolvedCandidate& candidate) {
    return std::get_if<taxonomy::OriginSplitMember>(&candidate.origin);
}

/// The resolved best candidate, with its tied split siblings of the same score.
std::vector<analysis_block::TaxonRecord> taxa_resolved_matches(const taxonomy::TaxonomyDb& tax,
                                                               const nlohmann::json& candidates,
                                                               const std::vector<std::string>& languages) {
    std::vector<std::pair<std::int64_t, float>> pairs;
    for (const auto& item : candidates) {
        if (!item.is_object()) continue;
        const auto id = taxonomy::stored_catalog_id(item);
        const auto confidence = item.find("confidence");
        // An entry without a usable id, with a negative id or without a numeric confidence is
        // skipped alone; the other entries still count.
        if (!id || *id < 0 || confidence == item.end() || !confidence->is_number()) continue;
        pairs.emplace_back(*id, confidence->get<float>());
    }
    auto resolved = tax.resolve_candidates(pairs);
    // Empty here is not the final answer: parsed_best_matches then falls back to the first stored
    // candidate.
    if (!resolved || resolved->empty()) return {};
    // The first resolved entry is taken as the best, so the result depends on the resolver's
    // order. `best` and the pointers in `taken` refer into `resolved`, which must stay alive and
    // unchanged until the records are built.
    const taxonomy::ResolvedCandidate& best = resolved->front();
    std::vector<const taxonomy::ResolvedCandidate*> taken;
    const auto* best_split = taxa_split_member(best);
    if (best_split != nullptr && best_split->tied) {
        // The best candidate passes these tests too, with a score difference of 0, so it enters
        // the list in its own place and needs no separate push.
        for (const auto& candidate : *resolved) {
            const auto* split = taxa_split_member(candidate);
            if (split == nullptr || !split->tied || split->from != best_split->from) continue;
            // Scores are floats, so equality has a tolerance: 0.82 against 0.82 is taken, 0.82
            // against 0.81 is not.
            if (std::fabs(candidate.score - best.score) < 1e-6f) taken.push_back(&candidate);
        }
    } else {
        taken.push_back(&best);
    }
    std::vector<analysis_block::TaxonRecord> records;
    // The candidate's own taxonomy is passed as the ranks. No hint is given, so the common name
    // comes from the taxonomy.
    for (const auto* candidate : taken)
        records.push_back(analysis_taxon(&tax, candidate->scientific_name, std::nullopt, candidate->score,
                                         languages, candidate->taxonomy));
    return records;
}

} // namespace

analysis_block::TaxonRecord analysis_taxon(const taxonomy::TaxonomyDb* tax, std::string_view label,
                                           const std::optional<std::string>& hint,
                                           std::optional<float> confidence,
                                           const std::vector<std::string>& languages,
                                           const std::optional<taxonomy::Taxonomy>& ranks) {
    analysis_block::TaxonRecord record;
    // The name is settled first because each look-up below uses it as its key.
    record.scientific_name = std::string(common::trim_unicode(taxonomy::binomial_of_label(label)));
    record.rank = "species";
    // A reference into `record`, not a copy: changing scientific_name further down would change
    // the key of the later look-ups.
    const std::string& name = record.scientific_name;

    // Given ranks are used as a whole and not merged with the taxonomy's: if they hold a blank
    // family, the family stays absent.
    std::optional<taxonomy::Taxonomy> found_ranks = ranks;
    if (!found_ranks && tax != nullptr) found_ranks = taxa_ranks_of(*tax, name);
    if (found_ranks) {
        record.kingdom = taxa_non_blank(found_ranks->kingdom);
        record.phylum = taxa_non_blank(found_ranks->phylum);
        record.class_name = taxa_non_blank(found_ranks->class_name);
        record.order = taxa_non_blank(found_ranks->order);
        record.family = taxa_non_blank(found_ranks->family);
        record.genus = taxa_non_blank(found_ranks->genus);
    }

    const std::vector<std::string> words = taxonomy::split_whitespace(name);
    // "Parus major" gives "major"; a name of one word leaves the epithet absent.
    if (words.size() >= 2) record.specific_epithet = words[1];

    // A blank hint counts as none. The taxonomy is then asked in one language only: when the first
    // language has no name, the next ones are not tried.
    std::optional<std::string> common = taxa_non_blank(hint);
    if (!common && tax != nullptr)
        common = taxa_common_name(*tax, name, languages.empty() ? std::string("en") : languages.front());

    if (tax != nullptr) {
        // Two tests in one: the look-up must succeed and must also have found a taxon. Id 42
        // becomes "node:42".
        if (auto taxon = tax->by_name(name); taxon && *taxon)
            record.taxon_id = "node:" + std::to_string((*taxon)->id);
        if (auto links = tax->external_links(name)) {
            // The order is fixed but absent links leave no gap, so a position in the list does not
            // tell which source an id is from.
            for (const auto* link : {&links->gbif, &links->inat, &links->wikidata, &links->ebird})
                if (*link) record.external_ids.push_back(**link);
        }
    }

    if (common) {
        std::string lang = tax == nullptr ? std::string() : taxa_vernacular_lang(*tax, name, *common, languages);
        record.vernacular = analysis_block::Vernacular{std::move(lang), *common};
    }
    record.confidence = confidence;
    return record;
}

std::vector<analysis_block::TaxonRecord> analysis_best_matches(const taxonomy::TaxonomyDb* tax,
                                                               std::string_view candidates_json,
                                                               bool geo_ranked,
                                                               const std::vector<std::string>& languages) {
    // Text that does not parse becomes a discarded value, which is not an array and so reads as no
    // candidates.
    return parsed_best_matches(tax, nlohmann::json::parse(candidates_json, nullptr, false), geo_ranked,
                               languages);
}

std::vector<analysis_block::TaxonRecord> parsed_best_matches(const taxonomy::TaxonomyDb* tax,
                                                             const nlohmann::json& parsed,
                                                             bool geo_ranked,
                                                             const std::vector<std::string>& languages) {
    // Static so that the reference below can bind to it or to `parsed` without copying the
    // candidates.
    static const nlohmann::json none = nlohmann::json::array();
    const nlohmann::json& candidates = parsed.is_array() ? parsed : none;
    // Geo-ranked candidates bypass the resolver, so the entry stored first stays the best match.
    if (tax != nullptr && !geo_ranked) {
        auto records = taxa_resolved_matches(*tax, candidates, languages);
        if (!records.empty()) return records;
    }
    // As stored: the first candidate only.
    if (candidates.empty() || !candidates.front().is_object()) return {};
    const nlohmann::json& first = candidates.front();
    const auto label = first.find("label");
    // The order matters: get_ref may be used only once the value is known to be a string.
    if (label == first.end() || !label->is_string() || label->get_ref<const std::string&>().empty()) return {};
    std::optional<std::string> hint;
    if (auto common = first.find("commonName"); common != first.end() && common->is_string())
        hint = common->get<std::string>();
    std::optional<float> confidence;
    if (auto score = first.find("confidence"); score != first.end() && score->is_number())
        confidence = score->get<float>();
    return {analysis_taxon(tax, label->get<std::string>(), hint, confidence, languages)};
}

std::optional<std::string> analysis_summary(const metadata_sync::PhotoFacts& facts,
                                            std::string_view template_text) {
    metadata_sync::ResolveContext context;
    context.mixed_label.clear();
    context.missing = metadata_sync::MissingPolicy::blank;
    context.multi = metadata_sync::MultiPolicy::all;
    auto resolution = metadata_sync::resolve_template(template_text, facts, context);
    // Only a truly empty text is dropped; unlike in taxa_non_blank, a text of spaces would be
    // kept.
    if (!resolution.value || resolution.value->empty()) return std::nullopt;
    return resolution.value;
}

} // namespace server
