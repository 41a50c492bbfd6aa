// Group numbering and the per-species majority sections of the dashboard aggregations.
#include "desktop/home/home_index/agg_groups.hpp"

#include "core/collections/gear_group_map.hpp"
#include "core/collections/section_vote.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace server::home_index {

using home_index::NO_STR;

// Entries that map to the same name share a number: names A, B, A give `names` {A, B} and `of` {0,
// 1, 0}.
Groups Groups::make(const home_index::HomeIndex& index, const collections::GearGroupMap& map) {
    Groups out;
    std::unordered_map<std::string, std::uint16_t> numbers;
    out.of.reserve(index.groups.size());
    for (const auto& triple : index.groups) {
        std::string name = map.group_of(index.strs.text(triple[0]), index.strs.text(triple[1]),
                                        index.strs.text(triple[2]));
        // The map takes a copy of the name, which leaves the original free to be moved into
        // `names` below.
        auto [at, fresh] = numbers.emplace(name, static_cast<std::uint16_t>(out.names.size()));
        if (fresh) out.names.push_back(std::move(name));
        out.of.push_back(at->second);
    }
    return out;
}

// May append, but never renumbers, so the numbers already in `of` stay valid.
std::uint16_t Groups::id(const std::string& name) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return static_cast<std::uint16_t>(k);
    names.push_back(name);
    return static_cast<std::uint16_t>(names.size() - 1);
}

// The majority group of the species wins over the detection's own group, so with a group filter
// all detections of a voted species land in one group.
std::uint16_t section(const home_index::HomeIndex& index, std::uint32_t det,
                      const SectionIds& sections, const std::vector<std::uint16_t>& of) {
    if (!sections.empty())
        if (auto found = sections.find(index.species[det]); found != sections.end())
            return found->second;
    // Two steps: the detection gives its entry in the index's `groups`, and `of` turns that entry
    // into a group number.
    return of[index.det_group[det]];
}

void photo_groups(const home_index::HomeIndex& index, std::size_t photo, float floor,
                  const home_index::Bits* mask, const SectionIds& sections,
                  const std::vector<std::uint16_t>& of, std::vector<std::uint16_t>& out) {
    // Clearing first lets a caller reuse one vector for many photos.
    out.clear();
    for (std::uint32_t d = index.det_start[photo]; d < index.det_start[photo + 1]; ++d) {
        if (!(index.det_flags[d] & home_index::DET_IDENTIFIED)) continue;
        if (!home_index::passes_floor(index.det_conf[d], floor)) continue;
        if (mask && !home_index::bit(*mask, d)) continue;
        const std::uint16_t g = section(index, d, sections, of);
        if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
}

SectionIds fam_sections(const home_index::HomeIndex& index, std::size_t fams_count, float floor,
                        const home_index::Bits& photos, const home_index::Bits* mask,
                        Groups& groups) {
    // With no sections, `section` falls back to each detection's own group.
    if (fams_count == 0) return {};
    // Counting pairs of ids first means the texts are looked up once per pair and not once per
    // detection.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> pairs;
    home_index::for_each_bit(photos, [&](std::size_t p) {
        for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d) {
            // The vote is wider than `photo_groups`: it drops rejected detections but does not ask
            // for the identified flag.
            if (index.det_flags[d] & home_index::DET_REJECTED) continue;
            if (!home_index::passes_floor(index.det_conf[d], floor)) continue;
            if (mask && !home_index::bit(*mask, d)) continue;
            // Without a species there is nothing to vote on, and `section` later uses the
            // detection's own group.
            if (index.species[d] == NO_STR) continue;
            ++pairs[{index.species[d], index.det_group[d]}];
        }
    });
    collections::SectionVote vote;
    // Several index entries can carry the same group name, and their counts then go to the vote
    // under that one name.
    for (const auto& [pair, count] : pairs)
        vote.add_n(index.strs.text(pair.first), groups.names[groups.of[pair.second]], count);
    SectionIds out;
    // The vote works on texts, so species and group are turned back into numbers here. `vote` is
    // given up by the move and must not be used afterwards.
    for (const auto& [species, group] : std::move(vote).finish())
        if (auto id = index.strs.id(species)) out[*id] = groups.id(group);
    return out;
}

nlohmann::json text_or_null(const home_index::HomeIndex& index, std::uint32_t id) {
    return id == NO_STR ? nlohmann::json(nullptr)
                        : nlohmann::json(std::string(index.strs.text(id)));
}

// JSON has no way to write NaN or infinity.
nlohmann::json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// False for an empty `fam_ids`, so a caller has to check first whether there is a filter at all,
// as `GearPass::group_of` does.
bool GroupedScope::in_families(std::uint16_t group) const {
    return std::find(fam_ids.begin(), fam_ids.end(), group) != fam_ids.end();
}

std::optional<GroupedScope> grouped_scope(const home_index::HomeIndex& index,
                                          const CardScope& scope, float floor,
                                          const collections::GearGroupMap& map) {
    auto photos = home_index::photo_set(index, scope, floor);
    if (!photos) return std::nullopt;
    // Sections and filter numbers start empty because working them out needs the photos, mask and
    // groups set here.
    GroupedScope out{
        std::move(*photos), home_index::det_mask(index, scope), Groups::make(index, map), {}, {}};
    out.sections =
        fam_sections(index, scope.fams.size(), floor, out.photos, out.mask_bits(), out.groups);
    // A filter name that no index entry has still gets a number, which no detection matches.
    // Skipping it could leave `fam_ids` empty, which reads as no filter.
    for (const std::string& name : scope.fams)
        out.fam_ids.push_back(out.groups.id(name));
    return out;
}

nlohmann::json
by_group_json(const std::optional<std::unordered_map<std::uint16_t, std::int64_t>>& tally,
              const std::vector<std::string>& names) {
    // Starts as an object because a default JSON value is null, and an absent or empty tally must
    // give {}.
    nlohmann::json out = nlohmann::json::object();
    if (!tally) return out;
    for (const auto& [group, count] : *tally)
        out[names[group]] = count;
    return out;
}

} // namespace server::home_index
