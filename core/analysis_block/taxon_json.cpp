// JSON form of a taxon record, as the partner API hands it out.
#include "core/analysis_block/analysis_block.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace analysis_block {

namespace {

// Builds the JSON object of a taxon key by key, writing null for an absent optional so that
// readers find the same keys each time. to_json is found by the JSON library through the namespace
// of TaxonRecord; it takes optional text through optional_text and the confidence through
// shortest_double.
nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The double whose shortest text equals the float's shortest text, so 0.9f is written 0.9 and not
// 0.8999999761581421.
double shortest_double(float value) {
    const std::string text = fmt::format("{}", value);
    // The plain widening is the fallback: from_chars leaves the variable untouched when it cannot
    // parse the text.
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

} // namespace

void to_json(nlohmann::json& out, const TaxonRecord& taxon) {
    out = nlohmann::json::object();
    out["scientificName"] = taxon.scientific_name;
    out["rank"] = taxon.rank;
    out["vernacular"] = taxon.vernacular ? nlohmann::json{{"lang", taxon.vernacular->lang},
                                                          {"name", taxon.vernacular->name}}
                                         : nlohmann::json(nullptr);
    out["kingdom"] = optional_text(taxon.kingdom);
    out["phylum"] = optional_text(taxon.phylum);
    out["class"] = optional_text(taxon.class_name);
    out["order"] = optional_text(taxon.order);
    out["family"] = optional_text(taxon.family);
    out["genus"] = optional_text(taxon.genus);
    out["specificEpithet"] = optional_text(taxon.specific_epithet);
    out["infraspecificEpithet"] = optional_text(taxon.infraspecific_epithet);
    out["taxonId"] = optional_text(taxon.taxon_id);
    // An empty list is written as an empty array, not as null.
    out["externalIds"] = taxon.external_ids;
    // Presence is tested first because isfinite reads the value; JSON numbers have no form for NaN
    // or infinity.
    out["confidence"] = taxon.confidence && std::isfinite(*taxon.confidence)
                            ? nlohmann::json(shortest_double(*taxon.confidence))
                            : nlohmann::json(nullptr);
}

} // namespace analysis_block
