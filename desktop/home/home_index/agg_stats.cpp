// The statistics bodies from the statistics facts: one pass over the rows, grouped by photo,
// plus a second pass for the photos per section; the unscoped body memoised per floor.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/rank_level/rank_level.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/store_views/stats_sections.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace server::home_index {
namespace {

using home_index::NO_STR;
using home_index::StatsFacts;

constexpr std::array<const char*, 6> SECTION_NAMES = {"",        "bird",   "mammal",
                                                      "reptile", "insect", "aquatic"};
/// Section codes in byte order of their names: aquatic, bird, insect, mammal, reptile.
constexpr std::array<std::uint8_t, 5> SECTIONS_BY_NAME = {5, 1, 4, 2, 3};

using Tally = std::unordered_map<std::uint32_t, std::int64_t>;

nlohmann::json by_text(const StatsFacts& facts, const Tally& tally) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, count] : tally)
        out[std::string(facts.strs.text(id))] = count;
    return out;
}

nlohmann::json by_section(const std::array<std::int64_t, 6>& counts, bool keep_zero_when,
                          const std::array<bool, 6>& listed) {
    nlohmann::json out = nlohmann::json::object();
    for (std::uint8_t c = 1; c <= 5; ++c)
        if (keep_zero_when ? listed[c] : counts[c] > 0) out[SECTION_NAMES[c]] = counts[c];
    return out;
}

std::uint8_t group_section(const StatsFacts& facts, std::uint32_t group) {
    if (group == NO_STR) return 0;
    return home_index::sect_code(section_for_group(facts.strs.text(group)));
}

/// Per-photo state of the first pass.
struct PhotoMarks {
    bool counted = false, to_review = false, not_validated = false;
    bool tallied = false, named_to_review = false, not_all_validated = false;
    std::vector<std::uint32_t> named_groups, groups;
};

void join_once(std::vector<std::uint32_t>& list, std::uint32_t value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

} // namespace

nlohmann::json stats_parts(const StatsFacts& facts, std::optional<std::string_view> catalog,
                           float floor) {
    using namespace home_index;
    std::optional<std::uint32_t> catalog_id;
    bool catalog_absent = false;
    if (catalog) {
        catalog_id = facts.strs.id(*catalog);
        catalog_absent = !catalog_id;
    }
    auto in_catalog_scope = [&](std::size_t r) {
        if (!(facts.fact_flags[r] & FACT_HAS_PHOTO)) return false;
        if (!catalog) return true;
        return !catalog_absent && facts.catalog[r] == *catalog_id;
    };

    std::int64_t images = 0, to_review_images = 0, detections = 0, validated = 0,
                 unvalidated_photos = 0;
    Tally class_counts, class_validated, class_images, class_images_to_review,
        class_images_validated, countries;
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> class_species;
    std::unordered_map<std::uint32_t, std::int64_t> key_detections;
    std::unordered_map<std::uint32_t, std::array<std::int64_t, 6>> key_votes;
    std::unordered_map<std::uint32_t, std::uint32_t> key_family;
    std::vector<std::uint32_t> key_order;
    Tally chain_validated;
    std::array<std::int64_t, 6> queue_images{}, queue_to_review{}, queue_validated{};

    const std::size_t rows = facts.row_count();
    std::size_t r = 0;
    while (r < rows) {
        const std::uint32_t photo = facts.det_photo[r];
        PhotoMarks m;
        for (; r < rows && facts.det_photo[r] == photo; ++r) {
            const std::uint8_t f = facts.fact_flags[r];
            if (!home_index::passes_floor(facts.det_conf[r], floor)) continue;
            const bool is_validated = f & FACT_CONFIRMED;
            const bool scoped = in_catalog_scope(r);
            if (scoped) {
                if (f & FACT_IDENTIFIED) {
                    ++detections;
                    m.counted = true;
                    if (f & FACT_TO_REVIEW) m.to_review = true;
                    if (!is_validated) m.not_validated = true;
                }
                if (is_validated) ++validated;
                if (f & FACT_REJECTED) continue;
                if (!catalog && facts.country[r] != NO_STR) ++countries[facts.country[r]];
            }
            if ((f & FACT_REJECTED) || (f & FACT_INCOMPLETE)) continue;
            if (catalog && !scoped) continue;
            m.tallied = true;
            const std::uint32_t g = facts.group[r];
            if (f & FACT_NAMED) {
                ++class_counts[g];
                join_once(m.named_groups, g);
                if (f & FACT_TO_REVIEW) m.named_to_review = true;
            }
            if (is_validated) ++class_validated[g];
            join_once(m.groups, g);
            if (!is_validated) m.not_all_validated = true;
            if (facts.species[r] != NO_STR) class_species[g].insert(facts.species[r]);
            const std::uint32_t k = facts.species_key[r];
            if (k != NO_STR) {
                if (key_detections.find(k) == key_detections.end()) key_order.push_back(k);
                ++key_detections[k];
                auto& votes = key_votes[k];
                if (facts.section[r] >= 1 && facts.section[r] <= 5) ++votes[facts.section[r]];
                if (facts.family[r] != NO_STR) key_family.emplace(k, facts.family[r]);
            }
            if (facts.tax_chain[r] != NO_STR && is_validated) ++chain_validated[facts.tax_chain[r]];
        }
        if (m.counted) {
            ++images;
            if (m.to_review) ++to_review_images;
            if (m.not_validated) ++unvalidated_photos;
        }
        if (!m.tallied) continue;
        std::vector<std::uint8_t> sections;
        for (std::uint32_t g : m.named_groups) {
            ++class_images[g];
            if (m.named_to_review) ++class_images_to_review[g];
            if (std::uint8_t c = group_section(facts, g);
                c && std::find(sections.begin(), sections.end(), c) == sections.end())
                sections.push_back(c);
        }
        for (std::uint8_t c : sections) {
            ++queue_images[c];
            if (m.named_to_review) ++queue_to_review[c];
        }
        if (!m.not_all_validated) {
            std::vector<std::uint8_t> validated_sections;
            for (std::uint32_t g : m.groups) {
                ++class_images_validated[g];
                if (std::uint8_t c = group_section(facts, g);
                    c && std::find(validated_sections.begin(), validated_sections.end(), c) ==
                             validated_sections.end())
                    validated_sections.push_back(c);
            }
            for (std::uint8_t c : validated_sections)
                ++queue_validated[c];
        }
    }

    // The section of each species key: most votes, ties to the name first in byte order.
    std::unordered_map<std::uint32_t, std::uint8_t> key_section;
    std::array<std::int64_t, 6> sect_species{}, sect_detections{};
    std::array<std::unordered_set<std::uint32_t>, 6> sect_families;
    std::array<bool, 6> sect_has_key{};
    for (std::uint32_t k : key_order) {
        const auto& votes = key_votes[k];
        std::uint8_t best = 5;
        std::int64_t most = 0;
        for (std::uint8_t c : SECTIONS_BY_NAME)
            if (votes[c] > most) most = votes[c], best = c;
        key_section[k] = best;
        sect_has_key[best] = true;
        if (!rank_level::is_rank_level(facts.strs.text(k))) ++sect_species[best];
        if (auto fam = key_family.find(k); fam != key_family.end())
            sect_families[best].insert(fam->second);
        sect_detections[best] += key_detections[k];
    }

    std::array<std::int64_t, 6> sect_images{};
    for (r = 0; r < rows;) {
        const std::uint32_t photo = facts.det_photo[r];
        std::array<bool, 6> seen{};
        for (; r < rows && facts.det_photo[r] == photo; ++r) {
            const std::uint8_t f = facts.fact_flags[r];
            if ((f & FACT_REJECTED) || (f & FACT_INCOMPLETE)) continue;
            if (!home_index::passes_floor(facts.det_conf[r], floor)) continue;
            if (catalog && !in_catalog_scope(r)) continue;
            if (facts.species_key[r] == NO_STR) continue;
            seen[key_section[facts.species_key[r]]] = true;
        }
        for (std::uint8_t c = 1; c <= 5; ++c)
            sect_images[c] += seen[c];
    }

    std::int64_t analyzed = facts.photo_total;
    std::int64_t waiting = facts.waiting_total;
    if (catalog) {
        auto found = facts.catalog_photos.find(std::string(*catalog));
        analyzed = found == facts.catalog_photos.end() ? 0 : found->second;
        auto found_waiting = facts.catalog_waiting.find(std::string(*catalog));
        waiting = found_waiting == facts.catalog_waiting.end() ? 0 : found_waiting->second;
    }
    std::int64_t species_found = 0;
    for (std::uint8_t c = 1; c <= 5; ++c)
        species_found += sect_species[c];

    nlohmann::json out = nlohmann::json::object();
    out["images"] = images;
    out["imagesToReview"] = to_review_images;
    out["detections"] = detections;
    out["validated"] = validated;
    out["validatedPhotos"] = std::max<std::int64_t>(0, images - unvalidated_photos);
    out["analyzed"] = analyzed;
    // A photo no detector saw is waiting, not without animals.
    out["withoutAnimals"] = std::max<std::int64_t>(0, analyzed - waiting - images);
    out["speciesFound"] = species_found;
    out["classCounts"] = by_text(facts, class_counts);
    nlohmann::json species_per_class = nlohmann::json::object();
    for (const auto& [g, set] : class_species)
        species_per_class[std::string(facts.strs.text(g))] = set.size();
    out["classSpecies"] = species_per_class;
    out["classValidated"] = by_text(facts, class_validated);
    out["classImages"] = by_text(facts, class_images);
    out["classImagesToReview"] = by_text(facts, class_images_to_review);
    out["classImagesValidated"] = by_text(facts, class_images_validated);
    std::array<bool, 6> with_species{}, with_families{};
    std::array<std::int64_t, 6> family_counts{};
    for (std::uint8_t c = 1; c <= 5; ++c) {
        with_species[c] = sect_species[c] > 0;
        family_counts[c] = static_cast<std::int64_t>(sect_families[c].size());
    }
    out["sectionSpecies"] = by_section(sect_species, false, with_species);
    out["sectionFamilies"] = by_section(family_counts, false, with_families);
    out["sectionImages"] = by_section(sect_images, false, with_species);
    out["sectionDetections"] = by_section(sect_detections, true, sect_has_key);
    out["sectionQueueImages"] = by_section(queue_images, false, with_species);
    out["sectionQueueToReview"] = by_section(queue_to_review, false, with_species);
    out["sectionQueueValidated"] = by_section(queue_validated, false, with_species);
    if (!catalog) {
        std::vector<std::pair<std::int64_t, std::string_view>> top;
        for (const auto& [chain, count] : chain_validated) {
            const std::string_view text = facts.strs.text(chain);
            const auto cut = text.rfind('\x1F');
            const std::string_view last =
                cut == std::string_view::npos ? text : text.substr(cut + 1);
            if (count > 0 && !last.empty()) top.emplace_back(count, last);
        }
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t k = 0; k < top.size() && k < 5; ++k)
            list.push_back({{"count", top[k].first}, {"species", std::string(top[k].second)}});
        out["topSpecies"] = list;
        out["countryCounts"] = by_text(facts, countries);
        out["waiting"] = waiting;
    }
    return out;
}

nlohmann::json stats_value(const StatsFacts& facts, float floor) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &floor, sizeof bits);
    {
        std::lock_guard lock(facts.memo_mutex);
        if (auto found = facts.memo.find(bits); found != facts.memo.end()) return *found->second;
    }
    auto body = std::make_shared<const nlohmann::json>(stats_parts(facts, std::nullopt, floor));
    std::lock_guard lock(facts.memo_mutex);
    facts.memo[bits] = body;
    return *body;
}

nlohmann::json catalog_stats_value(const StatsFacts& facts, std::string_view catalog, float floor) {
    nlohmann::json body = stats_parts(facts, catalog, floor);
    body["catalog"] = std::string(catalog);
    return body;
}

} // namespace server::home_index
