// Taxon summaries over the memoised lookups of the taxonomy handle.
#include "core/taxonomy/taxon_summaries.hpp"

#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

namespace taxonomy {

// Builds each label's summary by reducing the label to a trimmed binomial and using that name as
// the key for every lookup: taxon, lineage, external links and common names. The lookups are
// independent, so an unknown taxon can still carry links or names. Duplicate labels give duplicate
// entries, which keeps the output aligned with the input.
nlohmann::json taxon_summaries(const TaxonomyDb& taxonomy, const std::vector<std::string>& labels,
                               const std::vector<std::string>& languages) {
    using nlohmann::json;
    json out = json::array();
    for (const auto& label : labels) {
        const std::string name = trim(binomial_of_label(label));
        json summary = json::object();
        summary["scientificName"] = name;

        auto taxon = taxonomy.by_name(name);
        // Two levels are tested: the lookup must have succeeded and must also have found a taxon.
        const bool known = taxon && *taxon;
        summary["known"] = known;
        summary["nodeId"] = known ? json((*taxon)->id) : json(nullptr);
        summary["rank"] = known ? json((*taxon)->rank) : json(nullptr);

        json lineage = nullptr;
        if (auto text = taxonomy.validated_taxonomy_json(name)) {
            // Parsed without exceptions; text that is not JSON leaves the lineage null.
            auto parsed = json::parse(*text, nullptr, false);
            if (!parsed.is_discarded()) lineage = std::move(parsed);
        }
        summary["lineage"] = std::move(lineage);

        // All four keys start as null, so a failed lookup or a missing identifier still leaves
        // them present.
        json ids = {
            {"ebird", nullptr}, {"gbif", nullptr}, {"inat", nullptr}, {"wikidata", nullptr}};
        if (auto links = taxonomy.external_links(name)) {
            auto put = [&](const char* key, const std::optional<std::string>& v) {
                if (v) ids[key] = *v;
            };
            put("ebird", links->ebird);
            put("gbif", links->gbif);
            put("inat", links->inat);
            put("wikidata", links->wikidata);
        }
        summary["externalIds"] = std::move(ids);

        json names = json::object();
        for (const auto& code : languages) {
            auto found = taxonomy.common_names({name}, code);
            // A failed language is skipped without affecting the others.
            if (!found) continue;
            if (auto it = found->find(name); it != found->end()) names[code] = it->second;
        }
        summary["names"] = std::move(names);
        out.push_back(std::move(summary));
    }
    return out;
}

} // namespace taxonomy
