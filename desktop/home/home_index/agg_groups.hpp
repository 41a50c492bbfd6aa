// The user's animal groups over one home index: numbers for group names, the group of a
// detection (through the per-species sections a group filter asks for) and of a photo.
#pragma once

#include "desktop/home/home_index/home_index.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace collections {
struct GearGroupMap;
} // namespace collections
namespace server {
struct CardScope;
} // namespace server

namespace server::home_index {

struct Groups {
    std::vector<std::string> names;
    std::vector<std::uint16_t> of; ///< group number of each entry of the index's `groups`

    static Groups make(const home_index::HomeIndex& index, const collections::GearGroupMap& map);
    /// The number of `name`, appended when new.
    std::uint16_t id(const std::string& name);
};

/// Species id -> group number; empty unless the request filters by groups.
using SectionIds = std::unordered_map<std::uint32_t, std::uint16_t>;

std::uint16_t section(const home_index::HomeIndex& index, std::uint32_t det,
                      const SectionIds& sections, const std::vector<std::uint16_t>& of);

/// The distinct groups of the photo's identified detections at or above the floor in the mask,
/// in first-seen order.
void photo_groups(const home_index::HomeIndex& index, std::size_t photo, float floor,
                  const home_index::Bits* mask, const SectionIds& sections,
                  const std::vector<std::uint16_t>& of, std::vector<std::uint16_t>& out);

/// The majority group of each species of the photos in `photos`, only with a group filter
/// (`fams_count` > 0).
SectionIds fam_sections(const home_index::HomeIndex& index, std::size_t fams_count, float floor,
                        const home_index::Bits& photos, const home_index::Bits* mask,
                        Groups& groups);

/// The text of a string id, null for `NO_STR`.
nlohmann::json text_or_null(const home_index::HomeIndex& index, std::uint32_t id);
/// A number, null when it is not finite.
nlohmann::json finite_or_null(double value);

/// What a grouped view reads first: the scope's photos and detection mask, the groups, the
/// per-species sections of a group filter and the numbers of the filter's groups.
struct GroupedScope {
    home_index::Bits photos;
    std::optional<std::shared_ptr<const home_index::Bits>> mask;
    Groups groups;
    SectionIds sections;
    std::vector<std::uint16_t> fam_ids; ///< empty without a group filter

    const home_index::Bits* mask_bits() const { return mask ? mask->get() : nullptr; }
    bool in_families(std::uint16_t group) const;
};

/// None when the index cannot evaluate the scope.
std::optional<GroupedScope> grouped_scope(const home_index::HomeIndex& index,
                                          const CardScope& scope, float floor,
                                          const collections::GearGroupMap& map);

/// {} without a tally, else group name -> count.
nlohmann::json
by_group_json(const std::optional<std::unordered_map<std::uint16_t, std::int64_t>>& tally,
              const std::vector<std::string>& names);

} // namespace server::home_index
