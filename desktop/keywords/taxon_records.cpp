// Taxon records for the companion phone app.
#include "desktop/keywords/taxon_records.hpp"

#include "core/keywords/forms.hpp"
#include "core/taxonomy/candidates.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace server {

namespace {

/// The domestic dog's name in the first of the phone's languages that has one.
std::optional<std::string> records_dog_name(const std::vector<std::string>& languages) {
    // The order of the languages is their priority: a later one is asked only when the earlier
    // ones have no name for the dog.
    for (const auto& code : languages)
        if (auto name = keywords::domestic_dog_name(code)) return name;
    return std::nullopt;
}

/// The taxon with exactly this scientific name: the species, else the genus or family of that
/// name; absent when none is found or a lookup fails.
std::optional<taxonomy::Taxon> records_taxon_named(const taxonomy::TaxonomyDb& tax, const std::string& name) {
    auto species = tax.by_name(name);
    // The outer test is for a failed lookup, the inner one for a name that was not found. Both
    // fall through to the lookup of higher ranks.
    if (species && *species) return **species;
    // The store's name lookup knows species only; higher ranks come through the rank-level
    // lookup that a 'Genus sp.' label takes.
    auto higher = tax.rank_level_node(name + " sp.");
    // The name must match exactly, so a node found under a different name is refused and the
    // caller gets no taxon.
    if (higher && *higher && (*higher)->name == name) return **higher;
    return std::nullopt;
}

// A missing name becomes an explicit JSON null, so the key is still present in the record.
nlohmann::json records_name_or_null(const PhoneNameMap& names, const std::string& key) {
    auto it = names.find(key);
    return it == names.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second);
}

} // namespace

// Label and key have separate jobs: the label is what the record shows and what the dog test
// compares, while the key drives the taxonomy lookups and the search in names. For the label
// "Parus sp." with the key "Parus", scientificName is "Parus sp." and the taxon is the one named
// "Parus".
nlohmann::json species_records(const taxonomy::TaxonomyDb& tax, const std::vector<std::string>& labels,
                               const std::vector<std::string>& keys, const std::vector<std::string>& languages,
                               const PhoneNameMap& names) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        // A key list shorter than the labels is allowed: the remaining labels serve as their own
        // keys.
        const std::string& key = i < keys.size() ? keys[i] : label;
        auto taxon = records_taxon_named(tax, key);
        nlohmann::json ranks;
        if (auto text = tax.validated_taxonomy_json(key)) {
            // With exceptions turned off, bad text yields a discarded value instead of throwing.
            // It is turned into null, so the object test below fails and the four ranks come out
            // null.
            ranks = nlohmann::json::parse(*text, nullptr, false);
            if (ranks.is_discarded()) ranks = nullptr;
        }
        nlohmann::json record = nlohmann::json::object();
        record["scientificName"] = label;
        std::optional<std::string> dog;
        if (!languages.empty() &&
            (label == "Canis lupus familiaris" || label == "Canis familiaris" || label == "Canis lupus"))
            dog = records_dog_name(languages);
        // The dog's name wins over the names map. When none of the languages has one, dog is empty
        // and the map is used as for other taxa.
        record["commonName"] = dog ? nlohmann::json(*dog) : records_name_or_null(names, key);
        record["rank"] = taxon ? nlohmann::json(taxon->rank) : nlohmann::json(nullptr);
        record["taxonId"] = taxon ? nlohmann::json(taxon->id) : nlohmann::json(nullptr);
        for (const char* rank : {"class", "order", "family", "genus"}) {
            nlohmann::json value = nullptr;
            if (ranks.is_object()) {
                auto it = ranks.find(rank);
                // A rank that is absent, not a string or empty leaves value null, so the phone
                // gets the four rank keys in every record.
                if (it != ranks.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) value = *it;
            }
            record[rank] = value;
        }
        out.push_back(std::move(record));
    }
    return out;
}

nlohmann::json candidate_records(const taxonomy::TaxonomyDb& tax,
                                 const std::vector<taxonomy::ResolvedCandidate>& candidates,
                                 const std::vector<std::string>& languages, const PhoneNameMap& names) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& candidate : candidates) {
        auto ancestors = tax.ancestors(candidate.node_id);
        // A failed ancestor lookup counts as an empty chain: the candidate is still reported, with
        // the rank "species" and a lineage of nulls.
        std::vector<taxonomy::Taxon> chain = ancestors ? *ancestors : std::vector<taxonomy::Taxon>{};
        nlohmann::json record = nlohmann::json::object();
        // The rank is read from the last entry of the chain, so this relies on the order in which
        // ancestors are returned.
        record["rank"] = chain.empty() ? std::string("species") : chain.back().rank;
        std::optional<std::string> dog;
        // The domestic flag is needed besides the name: a "Canis lupus" candidate without it takes
        // its common name from the names map.
        if (candidate.domestic && candidate.scientific_name == "Canis lupus") dog = records_dog_name(languages);
        record["commonName"] = dog ? nlohmann::json(*dog) : records_name_or_null(names, candidate.scientific_name);
        nlohmann::json lineage = nlohmann::json::object();
        for (const char* rank : {"class", "order", "family", "genus"}) {
            auto it = std::find_if(chain.begin(), chain.end(), [&](const taxonomy::Taxon& t) { return t.rank == rank; });
            lineage[rank] = it == chain.end() ? nlohmann::json(nullptr) : nlohmann::json(it->name);
        }
        record["lineage"] = std::move(lineage);
        record["scientificName"] = candidate.scientific_name;
        const double score = candidate.score;
        // JSON has no way to write NaN or infinity, so such a score is sent as null.
        record["score"] = std::isfinite(score) ? nlohmann::json(score) : nlohmann::json(nullptr);
        record["taxonId"] = candidate.node_id;
        record["domestic"] = candidate.domestic;
        // An absent badge or distance is null, which keeps it distinct from a real distance of 0.
        record["geo"] = candidate.geo_badge ? nlohmann::json(*candidate.geo_badge) : nlohmann::json(nullptr);
        record["geoKm"] = candidate.geo_km ? nlohmann::json(*candidate.geo_km) : nlohmann::json(nullptr);
        out.push_back(std::move(record));
    }
    return out;
}

} // namespace server
