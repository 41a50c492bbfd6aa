// Majority vote of sections per species key.
#include "core/collections/section_vote.hpp"

namespace collections {

void SectionVote::add_n(std::string_view key, std::string_view section, std::uint64_t n) {
    if (key.empty()) return;
    auto by_key = votes_.find(key);
    if (by_key == votes_.end())
        by_key = votes_.emplace(std::string(key), decltype(by_key->second){}).first;
    auto by_section = by_key->second.find(section);
    if (by_section == by_key->second.end())
        by_section = by_key->second.emplace(std::string(section), 0).first;
    by_section->second += n;
}

SectionMap SectionVote::finish() && {
    SectionMap out;
    for (auto& [key, sections] : votes_) {
        const std::string* best = nullptr;
        std::uint64_t most = 0;
        // Sections come in ascending byte order: only a strictly larger count replaces the
        // first one seen, so a tie keeps the smaller name.
        for (const auto& [section, count] : sections)
            if (!best || count > most) {
                best = &section;
                most = count;
            }
        if (best) out.emplace(key, *best);
    }
    votes_.clear();
    return out;
}

std::string section_of(const SectionMap& sections, std::optional<std::string_view> key,
                       const GearGroupMap& groups, std::string_view class_name,
                       std::string_view family, std::string_view raw_label) {
    if (key) {
        auto found = sections.find(*key);
        if (found != sections.end()) return found->second;
    }
    return groups.group_of(class_name, family, raw_label);
}

} // namespace collections
