// Stage facts: a count per country code and a species list in one walk over the photos.
#include "desktop/geography/stage_facts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {
namespace {

// Walks the photo ids once to count country codes and gather species, then picks the country,
// sorts the species and turns them into JSON objects. The record below carries a species from the
// walk to the JSON step. It points at the id strings inside the caller's photo_ids instead of
// copying them, so it must not outlive the call. It is created together with its first photo,
// which keeps its photo list from ever being empty.
struct SpeciesEntry {
    std::string sci;
    std::optional<std::string> common;
    std::vector<const std::string*> photos;
};

} // namespace

StageFacts stage_facts(const std::vector<std::string>& photo_ids,
                       const std::map<std::string, collections::PhotoFacts>& facts,
                       const std::map<std::string, std::string>& families) {
    std::map<std::string, std::uint64_t> codes;
    std::vector<SpeciesEntry> species;
    for (const std::string& id : photo_ids) {
        auto found = facts.find(id);
        if (found == facts.end()) continue;
        // Photos without a code take no part in the count: one coded photo among ten decides the
        // country, and with none at all out.country stays empty.
        if (found->second.country_code) ++codes[*found->second.country_code];
        for (const auto& [sci, common] : found->second.species) {
            // Names are compared exactly, and the common name kept is the one on the first photo
            // that shows the species.
            auto entry = std::find_if(species.begin(), species.end(),
                                      [&](const SpeciesEntry& e) { return e.sci == sci; });
            if (entry == species.end())
                species.push_back({sci, common, {&id}});
            else
                entry->photos.push_back(&id);
        }
    }
    StageFacts out;
    // The map is ordered by code, so the first of the highest count is the smallest code.
    std::uint64_t best = 0;
    for (const auto& [code, count] : codes)
        if (count > best) {
            best = count;
            out.country = code;
        }
    std::stable_sort(species.begin(), species.end(), [](const SpeciesEntry& a, const SpeciesEntry& b) {
        if (a.photos.size() != b.photos.size()) return a.photos.size() > b.photos.size();
        return a.sci < b.sci;
    });
    for (const SpeciesEntry& entry : species) {
        nlohmann::json ids = nlohmann::json::array();
        for (const std::string* id : entry.photos)
            ids.push_back(*id);
        auto family = families.find(entry.sci);
        // front() needs the non-empty photo list; it is the species' earliest photo in the order
        // of photo_ids, so reordering the ids changes the cover.
        out.species.push_back(
            {{"common", entry.common ? nlohmann::json(*entry.common) : nlohmann::json()},
             {"cover", *entry.photos.front()},
             {"fam", family != families.end() ? family->second : std::string("aquatic")},
             {"lrIds", std::move(ids)},
             {"photos", entry.photos.size()},
             {"sci", entry.sci}});
    }
    return out;
}

} // namespace server
