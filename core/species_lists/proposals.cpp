// Merging proposals, and the GBIF facet request and answer.
#include "core/species_lists/proposals.hpp"

#include "core/common/text.hpp"
#include "core/species_lists/active_choice.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace species_lists {

// Turns GBIF occurrence counts and raw proposals into ordered, ready-to-send data. gbif_facet_url
// builds the request for an area, and parse_gbif_species_facet reads the answer into key and count
// pairs. Separately, merge_proposals folds proposals for the same node into one, and to_json
// writes a proposal out. The functions share no state and do no network access themselves.
void to_json(nlohmann::ordered_json& out, const Proposal& proposal) {
    out = nlohmann::ordered_json::object();
    out["nodeId"] = proposal.node_id;
    out["scientificName"] = proposal.scientific_name;
    out["class"] = proposal.class_name ? nlohmann::ordered_json(*proposal.class_name) : nullptr;
    out["records"] = proposal.records;
    out["identifiable"] = proposal.identifiable;
}

std::vector<Proposal> merge_proposals(std::vector<Proposal> proposals) {
    std::vector<Proposal> merged;
    merged.reserve(proposals.size());
    std::unordered_map<std::int64_t, std::size_t> index_of;
    for (Proposal& p : proposals) {
        // The map holds the position each node takes in `merged`. Nodes 7, 3, 7 with 5, 9 and 6
        // records become node 7 with 11 and node 3 with 9. The positions are stale once the sort
        // below has run.
        auto [it, fresh] = index_of.try_emplace(p.node_id, merged.size());
        if (fresh)
            merged.push_back(std::move(p));
        else
            merged[it->second].records += p.records;
    }
    // Stable, so proposals equal in both records and name stay in the order their nodes were first
    // seen.
    std::stable_sort(merged.begin(), merged.end(), [](const Proposal& a, const Proposal& b) {
        if (a.records != b.records) return a.records > b.records;
        return a.scientific_name < b.scientific_name;
    });
    return merged;
}

std::string gbif_facet_url(std::string_view root, const Area& area, std::size_t limit) {
    // Strips every trailing slash, since the path added below starts with its own.
    while (root.ends_with('/'))
        root.remove_suffix(1);
    // Each coordinate range is written low,high, hence south before north and west before east.
    // The final limit=0 asks for no occurrence records, while `limit` caps the facet entries.
    return fmt::format("{}/v1/occurrence/search?decimalLatitude={:.4f},{:.4f}"
                       "&decimalLongitude={:.4f},{:.4f}&kingdomKey=1&occurrenceStatus=PRESENT"
                       "&hasGeospatialIssue=false&facet=speciesKey&facetLimit={}&limit=0",
                       root, area.south, area.north, area.west, area.east, limit);
}

Result<std::vector<GbifPair>> parse_gbif_species_facet(const nlohmann::json& answer) {
    // find is used only on an object; the check on the next line tests the type again before it
    // compares the iterators.
    const auto facets = answer.is_object() ? answer.find("facets") : answer.end();
    if (!answer.is_object() || facets == answer.end() || !facets->is_array())
        return fail(Errc::parse, std::string(kNoFacets));
    std::vector<GbifPair> pairs;
    for (const nlohmann::json& facet : *facets) {
        // From here on, malformed parts are skipped rather than failing the whole answer, so an
        // empty "facets" array gives an empty result and no error.
        if (!facet.is_object()) continue;
        const auto field = facet.find("field");
        if (field == facet.end() || !field->is_string()) continue;
        const std::string& name = field->get_ref<const std::string&>();
        if (!common::equals_ascii_nocase(name, "speciesKey") &&
            !common::equals_ascii_nocase(name, "species_key"))
            continue;
        const auto counts = facet.find("counts");
        if (counts == facet.end() || !counts->is_array()) continue;
        for (const nlohmann::json& entry : *counts) {
            if (!entry.is_object()) continue;
            const auto key = entry.find("name");
            const auto count = entry.find("count");
            if (key == entry.end() || !key->is_string() || count == entry.end()) continue;
            // Keys arrive as text and must be decimal as a whole: "212" is read, "212a" is
            // skipped.
            const auto parsed = parse_decimal_id(key->get_ref<const std::string&>());
            if (!parsed) continue;
            // The JSON parser stores non-negative whole numbers as unsigned; the signed branch
            // covers values built in code. A fractional count such as 12.0 matches neither and is
            // skipped.
            if (count->is_number_unsigned())
                pairs.emplace_back(*parsed, count->get<std::uint64_t>());
            else if (count->is_number_integer() && count->get<std::int64_t>() >= 0)
                pairs.emplace_back(*parsed, static_cast<std::uint64_t>(count->get<std::int64_t>()));
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const GbifPair& a, const GbifPair& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    return pairs;
}

} // namespace species_lists
