// One section per species key by majority vote, so that every detection of a species lands in
// the same one of the user's groups, and the section of one detection.
#pragma once

#include "core/collections/gear_group_map.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace collections {

/// Species key -> section (a group name of `GearGroupMap::group_of`).
using SectionMap = std::map<std::string, std::string, std::less<>>;

class SectionVote {
public:
    /// One vote for `section` under `key`; an empty key adds nothing.
    void add(std::string_view key, std::string_view section) { add_n(key, section, 1); }
    /// `n` votes for `section` under `key` (the entry exists afterwards, also with n = 0); an
    /// empty key adds nothing.
    void add_n(std::string_view key, std::string_view section, std::uint64_t n);
    /// Per key, the section with the most votes; a tie goes to the section first in byte order.
    SectionMap finish() &&;

private:
    std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> votes_;
};

/// The section `sections` holds for `key` when it has one, else `groups.group_of(class, family,
/// raw_label)`. Never fails.
std::string section_of(const SectionMap& sections, std::optional<std::string_view> key,
                       const GearGroupMap& groups, std::string_view class_name,
                       std::string_view family, std::string_view raw_label);

} // namespace collections
