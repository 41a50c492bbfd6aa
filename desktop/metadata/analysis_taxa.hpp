// Darwin Core taxon records of the Analysis block and of the partner API's photo document: the
// record of one named taxon, the best classifier matches of an unvalidated detection, and the
// species summaries of a photo.
#pragma once

#include "core/analysis_block/analysis_block.hpp"
#include "core/metadata_sync/photo_facts.hpp"
#include "core/taxonomy/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

/// The record of `label` (its binomial part is the scientific name, rank "species"): ranks from
/// `ranks` or else from the taxonomy, taxon id and external ids from the taxonomy, the common
/// name from `hint` (when not blank) or else the taxonomy's name in the first of `languages`
/// ("en" for none), with the language it belongs to. The caller holds the taxonomy lock.
/// Never fails: unknown names and failed look-ups leave members absent.
analysis_block::TaxonRecord analysis_taxon(const taxonomy::TaxonomyDb* tax, std::string_view label,
                                           const std::optional<std::string>& hint,
                                           std::optional<float> confidence,
                                           const std::vector<std::string>& languages,
                                           const std::optional<taxonomy::Taxonomy>& ranks = std::nullopt);

/// The records of a detection's best matches from its candidates JSON text: resolved through the
/// taxonomy (the best one, with its tied split siblings) unless `geo_ranked`, else the first
/// stored candidate as it stands. Empty when nothing usable is there. Never fails.
std::vector<analysis_block::TaxonRecord> analysis_best_matches(const taxonomy::TaxonomyDb* tax,
                                                               std::string_view candidates_json,
                                                               bool geo_ranked,
                                                               const std::vector<std::string>& languages);
/// The same from the candidates already parsed (anything but an array reads as none).
std::vector<analysis_block::TaxonRecord> parsed_best_matches(const taxonomy::TaxonomyDb* tax,
                                                             const nlohmann::json& candidates,
                                                             bool geo_ranked,
                                                             const std::vector<std::string>& languages);

/// `template_text` ("{species-summary}", "{common-name-summary}") resolved on the facts with
/// blanks for missing tokens; nothing when it resolves to an empty text.
std::optional<std::string> analysis_summary(const metadata_sync::PhotoFacts& facts,
                                            std::string_view template_text);

} // namespace server
