// The places, families and conservation summaries from the home index.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/collections/gear_group_map.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/home/home_index/agg_groups.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace server::home_index {
namespace {

using home_index::NO_STR;

/// A non-rejected detection at or above the floor that the mask lets through.
bool kept_detection(const home_index::HomeIndex& index, std::uint32_t d, float floor,
                    const home_index::Bits* mask) {
    // A null mask lets every detection through; the mask is indexed by detection, not by photo.
    return !(index.det_flags[d] & home_index::DET_REJECTED) &&
           home_index::passes_floor(index.det_conf[d], floor) &&
           (!mask || home_index::bit(*mask, d));
}

std::vector<std::uint16_t> family_ids(const CardScope& scope, Groups& groups) {
    std::vector<std::uint16_t> out;
    for (const std::string& name : scope.fams)
        out.push_back(groups.id(name));
    return out;
}

bool holds(const std::vector<std::uint16_t>& ids, std::uint16_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

void place_rows_of(const home_index::HomeIndex& index, std::size_t photo,
                   std::vector<std::uint32_t>& out) {
    // The buffer is reused from photo to photo, so it must be emptied first. A photo gives up to
    // four ids, and equal ones are kept once, so that it raises a row no more than once: a place
    // equal to its place_key counts one time.
    out.clear();
    for (std::uint32_t id : {index.place_key[photo], index.country[photo], index.place[photo],
                             index.place_qualified[photo]})
        if (id != NO_STR && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
}

std::optional<nlohmann::json> places_value(const home_index::HomeIndex& index,
                                           const CardScope& scope, float floor,
                                           const std::optional<collections::GearGroupMap>& map) {
    // No photo set means no answer, passed on as nullopt; this differs from a set that holds no
    // photo, which gives an empty list of places.
    auto photos = home_index::photo_set(index, scope, floor);
    if (!photos) return std::nullopt;
    const auto mask = home_index::det_mask(index, scope);
    // A raw pointer to what mask holds, so mask must stay alive as long as this is used; null
    // means no restriction.
    const home_index::Bits* mask_bits = mask ? mask->get() : nullptr;
    // Two sets from here on: located has every photo of the scope with coordinates and serves the
    // group split, while counted is narrowed further by retained and exists_det and serves the
    // photo totals.
    home_index::Bits located = *photos;
    home_index::and_into(located, index.has_gps);
    home_index::Bits counted = located;
    home_index::and_into(counted, *home_index::retained(index, floor));
    if (auto exists = home_index::exists_det(index, scope, floor))
        home_index::and_into(counted, *exists);

    struct PlaceAcc {
        std::int64_t photos = 0;
        double lat = 0, lon = 0;
        std::uint32_t country = NO_STR, country_code = NO_STR;
    };
    struct PlaceGroups {
        std::unordered_map<std::uint16_t, std::int64_t> counts;
        std::int64_t in_families = 0;
    };
    std::unordered_map<std::uint32_t, PlaceAcc> entries;
    // Rows are opened by place_key alone, before any photo is credited. A photo also counts
    // towards the row of its country or place, but only where some counted photo has opened it, so
    // the next loop needs the full list. Country and code come from the first photo that opens the
    // row.
    home_index::for_each_bit(counted, [&](std::size_t p) {
        if (index.place[p] != NO_STR && !entries.count(index.place_key[p]))
            entries[index.place_key[p]] = {0, 0, 0, index.country[p], index.country_code[p]};
    });
    std::vector<std::uint32_t> keys;
    home_index::for_each_bit(counted, [&](std::size_t p) {
        if (index.place[p] == NO_STR) return;
        place_rows_of(index, p, keys);
        for (std::uint32_t key : keys)
            if (auto found = entries.find(key); found != entries.end()) {
                ++found->second.photos;
                found->second.lat += index.lat[p];
                found->second.lon += index.lon[p];
            }
    });

    std::optional<collections::GearGroupMap> chosen = map;
    // Filtering by family needs groups even when the caller gave no map, so an empty map stands
    // in. With neither a map nor families the split is skipped and place_groups stays empty.
    if (!chosen && !scope.fams.empty()) chosen = collections::GearGroupMap{};
    Groups groups = Groups::make(index, chosen.value_or(collections::GearGroupMap{}));
    std::unordered_map<std::uint32_t, PlaceGroups> place_groups;
    if (chosen) {
        const SectionIds sections =
            fam_sections(index, scope.fams.size(), floor, *photos, mask_bits, groups);
        const std::vector<std::uint16_t> fams = family_ids(scope, groups);
        std::vector<std::uint16_t> list;
        home_index::for_each_bit(located, [&](std::size_t p) {
            if (index.place[p] == NO_STR) return;
            photo_groups(index, p, floor, mask_bits, sections, groups.of, list);
            if (list.empty()) return;
            const bool in_families =
                !fams.empty() && std::any_of(list.begin(), list.end(),
                                             [&](std::uint16_t g) { return holds(fams, g); });
            place_rows_of(index, p, keys);
            for (std::uint32_t key : keys) {
                if (!entries.count(key)) continue;
                PlaceGroups& split = place_groups[key];
                // A photo with two groups raises both, so the split can add up to more than the
                // photos; in_families takes the same photo once.
                for (std::uint16_t g : list)
                    ++split.counts[g];
                if (in_families) ++split.in_families;
            }
        });
    }

    struct Row {
        std::uint32_t key;
        std::int64_t photos;
        nlohmann::json body;
    };
    std::vector<Row> rows;
    for (const auto& [key, acc] : entries) {
        // The key is NO_STR when a photo has a place but no place_key. place_rows_of never yields
        // that id, so such an entry has no photos and the means below would divide by zero.
        if (key == NO_STR) continue;
        const auto split = place_groups.find(key);
        const bool has_split = split != place_groups.end();
        std::int64_t count = acc.photos;
        // With families chosen, the number shown is the photos with a group among them, and a
        // place without such a photo is dropped.
        if (!scope.fams.empty()) {
            if (!has_split || split->second.in_families < 1) continue;
            count = split->second.in_families;
        }
        nlohmann::json row = nlohmann::json::object();
        row["byGroup"] = by_group_json(
            has_split ? std::optional<std::unordered_map<std::uint16_t, std::int64_t>>(
                            split->second.counts)
                      : std::nullopt,
            groups.names);
        row["cc"] = text_or_null(index, acc.country_code);
        row["country"] = text_or_null(index, acc.country);
        // The mean divides by the photos that were summed, not by count, which the family filter
        // may have replaced. Two photos at latitudes 10 and 20 give 15.
        row["lat"] = finite_or_null(acc.lat / static_cast<double>(acc.photos));
        row["lon"] = finite_or_null(acc.lon / static_cast<double>(acc.photos));
        row["photos"] = count;
        row["place"] = std::string(index.strs.text(key));
        rows.push_back({key, count, std::move(row)});
    }
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (a.photos != b.photos) return a.photos > b.photos;
        return index.strs.text(a.key) < index.strs.text(b.key);
    });
    nlohmann::json out = nlohmann::json::array();
    for (Row& row : rows)
        out.push_back(std::move(row.body));
    return nlohmann::json{{"places", std::move(out)}};
}

std::optional<nlohmann::json>
families_summary_value(const home_index::HomeIndex& index, const CardScope& scope, float floor,
                       const collections::GearGroupMap& map,
                       const std::optional<std::set<std::string>>& total_groups) {
    auto photos = home_index::photo_set(index, scope, floor);
    if (!photos) return std::nullopt;
    const auto mask = home_index::det_mask(index, scope);
    const home_index::Bits* mask_bits = mask ? mask->get() : nullptr;
    const Groups groups = Groups::make(index, map);

    // Species key -> group -> detections, in key order of first sight.
    std::unordered_map<std::uint32_t, std::map<std::uint16_t, std::int64_t>> tally;
    home_index::for_each_bit(*photos, [&](std::size_t p) {
        // The detections of photo p are the half-open range from det_start[p] to det_start[p + 1],
        // so det_start needs one entry more than there are photos.
        for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d)
            if (kept_detection(index, d, floor, mask_bits) && index.det_key[d] != NO_STR)
                ++tally[index.det_key[d]][groups.of[index.det_group[d]]];
    });
    std::unordered_map<std::uint32_t, std::uint16_t> key_section;
    std::map<std::string, std::int64_t> species, detections, photo_counts;
    for (const auto& [key, per_group] : tally) {
        // The group with most detections takes the key, ties going to the smaller name. Counts of
        // 4 for owls and 4 for birds give birds, whichever is met first; starting most at -1 lets
        // the first group replace the initial 0.
        std::uint16_t best = 0;
        std::int64_t most = -1, total = 0;
        for (const auto& [g, count] : per_group) {
            total += count;
            if (count > most || (count == most && groups.names[g] < groups.names[best]))
                most = count, best = g;
        }
        key_section[key] = best;
        const std::string& name = groups.names[best];
        // Adding 0 still creates the entry, so a group with only rank-level keys is listed with
        // zero species.
        species[name] += rank_level::is_rank_level(index.strs.text(key)) ? 0 : 1;
        // total covers the key's detections in all groups, not just in the winning one.
        detections[name] += total;
    }
    std::int64_t total_photos = 0;
    std::vector<std::uint16_t> seen;
    home_index::for_each_bit(*photos, [&](std::size_t p) {
        seen.clear();
        for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d) {
            if (!kept_detection(index, d, floor, mask_bits)) continue;
            // A detection counts for the group its key was placed in, not for its own group.
            // NO_STR was never tallied, so detections without a key drop out here.
            const auto found = key_section.find(index.det_key[d]);
            if (found == key_section.end()) continue;
            if (std::find(seen.begin(), seen.end(), found->second) == seen.end())
                seen.push_back(found->second);
        }
        // A photo enters the total once if at least one of its groups is in total_groups, or if it
        // has any group when no such set is given. In photo_counts it appears once for each of its
        // groups, so these can add up to more than totalPhotos.
        bool counts = false;
        for (std::uint16_t g : seen) {
            ++photo_counts[groups.names[g]];
            counts = counts || !total_groups || total_groups->count(groups.names[g]);
        }
        total_photos += counts ? 1 : 0;
    });
    std::int64_t total_species = 0;
    for (const auto& [name, count] : species)
        if (!total_groups || total_groups->count(name)) total_species += count;
    return nlohmann::json{{"detections", detections},
                          {"photos", photo_counts},
                          {"species", species},
                          {"totalPhotos", total_photos},
                          {"totalSpecies", total_species}};
}

std::optional<nlohmann::json> iucn_summary_value(const home_index::HomeIndex& index,
                                                 const CardScope& scope, float floor,
                                                 const collections::GearGroupMap& map) {
    auto pass = grouped_scope(index, scope, floor, map);
    if (!pass) return std::nullopt;
    const home_index::Bits* mask_bits = pass->mask_bits();
    struct Level {
        std::unordered_set<std::uint32_t> species, confirmed;
        std::int64_t photos = 0, photos_confirmed = 0;
    };
    std::array<Level, 4> levels;
    home_index::for_each_bit(pass->photos, [&](std::size_t p) {
        std::array<bool, 4> seen{}, seen_confirmed{};
        for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d) {
            // Codes 1 to 3 index both levels and CODES below; 0 and anything above 3 are skipped,
            // which keeps the index inside the array.
            const std::uint8_t code = index.iucn_code[d];
            if (code == 0 || code > 3 || !(index.det_flags[d] & home_index::DET_IDENTIFIED))
                continue;
            if (!home_index::passes_floor(index.det_conf[d], floor)) continue;
            if (mask_bits && !home_index::bit(*mask_bits, d)) continue;
            // The family test is made for each detection, so another detection's family in the
            // same photo does not let this one in.
            if (!scope.fams.empty() &&
                !pass->in_families(section(index, d, pass->sections, pass->groups.of)))
                continue;
            Level& level = levels[code];
            if (index.species[d] != NO_STR) level.species.insert(index.species[d]);
            // A photo counts once per level, but can count in several levels. It counts even when
            // the detection has no species, so a level may show photos and zero species.
            if (!seen[code]) seen[code] = true, ++level.photos;
            // Confirmed detections are a subset of those counted above, so the confirmed numbers
            // never exceed the plain ones.
            if (index.det_flags[d] & home_index::DET_CONFIRMED) {
                if (index.species[d] != NO_STR) level.confirmed.insert(index.species[d]);
                if (!seen_confirmed[code]) seen_confirmed[code] = true, ++level.photos_confirmed;
            }
        }
    });
    static constexpr const char* CODES[] = {"", "CR", "EN", "VU"};
    nlohmann::json out = nlohmann::json::array();
    for (std::uint8_t code = 1; code <= 3; ++code) {
        const Level& level = levels[code];
        if (level.photos == 0) continue;
        out.push_back({{"code", CODES[code]},
                       {"photos", level.photos},
                       {"photosConfirmed", level.photos_confirmed},
                       {"species", level.species.size()},
                       {"speciesConfirmed", level.confirmed.size()}});
    }
    return nlohmann::json{{"levels", std::move(out)}};
}

} // namespace server::home_index
