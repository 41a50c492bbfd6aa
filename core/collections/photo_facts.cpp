// Photo facts: one pass over the selection's browse rows, a family vote per species row.
#include "core/collections/photo_facts.hpp"

#include "core/bioclip/catalog.hpp"
#include "core/collections/detection_taxonomy.hpp"
#include "core/collections/section_vote.hpp"
#include "core/collections/shot_raw.hpp"
#include "core/collections/species_label.hpp"
#include "core/common/text.hpp"
#include "core/rank_level/rank_level.hpp"

#include <algorithm>

namespace collections {
namespace {

// Folds the browse rows, of which a photo may have several, into one record per photo and lets the
// rows of a species vote on its family. Each row first offers its place and country to its photo,
// then, if it names a species, casts a vote and adds that species to the photo. The votes are
// counted once, after the last row, because any row can still change a majority.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Taxonomy ranks decide when their first part, the class, is not blank; otherwise the detector's
// label does, and a row without a label ends up as "aquatic".
std::string family_of_row(const ShotRaw& raw) {
    const auto ranks = taxonomy_ranks_for_detection_from(raw.state, view_of(raw.species),
                                                         raw.cands(),
                                                         view_of(raw.validated_taxonomy));
    if (ranks && !common::trim_unicode(ranks->first).empty())
        return bioclip::family_of_taxon(ranks->first, ranks->second);
    return family_of_detector_label(raw.animal_class.value_or(""));
}

} // namespace

std::string family_of_detector_label(std::string_view label) {
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        // Bytes outside A to Z pass unchanged, so the result does not depend on the locale.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (lower == "bird" || lower == "mammal" || lower == "insect") return lower;
    if (lower == "reptiles" || lower == "amphibian") return "reptile";
    return "aquatic";
}

Result<PhotoFactsAndFamilies> photo_facts_and_families(db::Connection& conn,
                                                       const BrowseFilter& filter) {
    auto raws = browse_filtered_raws(conn, filter);
    if (!raws) return std::unexpected(std::move(raws.error()));
    PhotoFactsAndFamilies out;
    SectionVote votes;
    for (const ShotRaw& raw : *raws) {
        // The entry is created before any check, so a photo whose rows name no species still
        // appears, with an empty species list.
        PhotoFacts& facts = out.photos[raw.lr_id];
        if (!facts.place && raw.location && !raw.location->empty()) facts.place = raw.location;
        if (!facts.country_code && raw.country_code && !raw.country_code->empty())
            facts.country_code = raw.country_code;
        auto [binomial, label] = species_label_from(raw.state, raw.species, raw.cands());
        if (!binomial || binomial->empty() || rank_level::base_name(*binomial)) continue;
        // The vote comes before the duplicate check: two detections of a species in one photo
        // count twice. With 3 votes for "bird" and 1 for "mammal" the species becomes "bird".
        votes.add(*binomial, family_of_row(raw));
        const bool listed = std::any_of(facts.species.begin(), facts.species.end(),
                                        [&](const auto& entry) { return entry.first == *binomial; });
        // The label of the first row wins; without one the binomial serves as label.
        if (!listed) facts.species.emplace_back(*binomial, label.value_or(*binomial));
    }
    for (auto& [binomial, family] : std::move(votes).finish())
        out.families.emplace(binomial, std::move(family));
    return out;
}

} // namespace collections
