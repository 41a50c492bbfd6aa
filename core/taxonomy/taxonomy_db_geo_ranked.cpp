// Geo-ranked candidates: a detection's stored candidate list re-ranked at the photo's place,
// written only when the prior changes the top species.
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_map>

namespace taxonomy {
namespace {

// JSON has no form for NaN or infinity, so a non-finite score or distance is stored as an explicit
// null.
nlohmann::json number_or_null(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

} // namespace

// An empty optional means there is nothing to write: text that is no JSON array, no usable
// candidate, an empty ranking or an unchanged top species. An error is returned only when
// resolving the candidates or serialising the new list fails.
Result<std::optional<std::string>> TaxonomyDb::geo_ranked_candidates_json(const std::string& candidates_json,
                                                                          const geo_prior::Place& place,
                                                                          const std::optional<std::string>& label) const {
    std::optional<std::string> nothing;
    // With exceptions turned off, malformed text yields a discarded value, which the next line
    // treats like a missing list.
    const auto parsed = nlohmann::json::parse(candidates_json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return nothing;

    std::vector<std::pair<std::int64_t, float>> pairs;
    std::unordered_map<std::int64_t, std::string> common_names;
    for (const auto& item : parsed) {
        if (!item.is_object()) continue;
        auto id = stored_catalog_id(item);
        // An entry without a usable catalogue id is skipped on its own; the remaining entries are
        // still ranked.
        if (!id) continue;
        pairs.emplace_back(*id, stored_number(item, "confidence"));
        if (auto it = item.find("commonName"); it != item.end() && it->is_string() && !it->get<std::string>().empty())
            common_names.insert_or_assign(*id, it->get<std::string>());
    }
    if (pairs.empty()) return nothing;

    auto both = resolve_candidates_plain_and_at(pairs, place, label);
    if (!both) return std::unexpected(both.error());
    const auto& [plain, ranked] = *both;
    if (ranked.empty()) return nothing;
    // Only the first places are compared. If node 7 leads both lists, nothing is written even when
    // places two and three have swapped. A ranking is still written when the plain list is empty.
    if (!plain.empty() && plain.front().node_id == ranked.front().node_id) return nothing;

    auto items = nlohmann::json::array();
    for (const auto& c : ranked) {
        // Names are looked up by catalogue id, so ranked species that came from one stored entry
        // share its common name; without a stored name the field becomes null.
        std::optional<std::string> common;
        if (c.catalog_id)
            if (auto it = common_names.find(*c.catalog_id); it != common_names.end()) common = it->second;
        nlohmann::json item = nlohmann::json::object();
        item["catalogId"] = c.catalog_id ? nlohmann::json(*c.catalog_id) : nlohmann::json(nullptr);
        item["commonName"] = common ? nlohmann::json(*common) : nlohmann::json(nullptr);
        item["confidence"] = number_or_null(c.score);
        item["domestic"] = c.domestic;
        item["geoBadge"] = c.geo_badge ? nlohmann::json(*c.geo_badge) : nlohmann::json(nullptr);
        item["geoKm"] = c.geo_km ? number_or_null(*c.geo_km) : nlohmann::json(nullptr);
        item["label"] = candidate_label(c.scientific_name, common);
        item["taxonomy"] = nlohmann::json(c.taxonomy);
        items.push_back(std::move(item));
    }
    // dump throws when a string is not valid UTF-8; catching it here turns that into an ordinary
    // error result.
    try {
        return std::optional<std::string>{items.dump()};
    } catch (const nlohmann::json::exception& e) {
        return fail(Errc::internal, std::string("geo-ranked candidates: ") + e.what());
    }
}

} // namespace taxonomy
