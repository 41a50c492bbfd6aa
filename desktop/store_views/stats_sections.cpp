// Section votes and tallies of one statistics scan.
#include "desktop/store_views/stats_sections.hpp"

#include "core/rank_level/rank_level.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace server {
namespace {

// Sorts a scan's working maps into sections and reduces them to numbers: `tally_sections` gathers
// the sets, `section_json` replaces each set by its size, and `SectionJson::write_to` stores the
// numbers as JSON objects. Species tallies find their section through the votes of the species
// key, queue tallies through the fixed table in `section_for_group`. Names and photos are held in
// sets, so one reached through several species or groups counts once within a section, yet may
// count in several sections.
constexpr std::string_view AQUATIC = "aquatic";

/// The most voted section; equal counts go to the name that sorts first.
std::string_view voted_section(const std::unordered_map<std::string, std::int64_t>* votes) {
    if (votes == nullptr || votes->empty()) return AQUATIC;
    // The views point into the keys of `votes`, so the result is good only while that map is
    // unchanged; `tally_sections` copies it at once.
    std::vector<std::pair<std::string_view, std::int64_t>> sorted(votes->begin(), votes->end());
    std::sort(sorted.begin(), sorted.end());
    auto best = sorted.front();
    // The strict comparison keeps the earlier name on a tie: mammal 3, bird 3, insect 1 sort as
    // bird, insect, mammal, and bird stays.
    for (const auto& entry : sorted)
        if (entry.second > best.second) best = entry;
    return best.first;
}

// Merges instead of assigning, because two groups can share a section: reptiles {1, 2} and
// amphibian {2, 3} give reptile {1, 2, 3}. Groups without a section are dropped.
template <class Map>
void add_group_sets(const std::unordered_map<std::string, PhotoSet>& by_group, Map& into) {
    for (const auto& [group, photos] : by_group)
        if (auto section = section_for_group(group))
            into[std::string(*section)].insert(photos.begin(), photos.end());
}

template <class Set>
std::map<std::string, std::int64_t> sizes(const std::unordered_map<std::string, Set>& by_section) {
    std::map<std::string, std::int64_t> out;
    for (const auto& [section, set] : by_section)
        out[section] = static_cast<std::int64_t>(set.size());
    return out;
}

} // namespace

std::optional<std::string_view> section_for_group(std::string_view group) {
    if (group == "bird") return "bird";
    if (group == "mammal") return "mammal";
    if (group == "insect") return "insect";
    if (group == "reptiles" || group == "amphibian") return "reptile";
    if (group == "marine animals") return AQUATIC;
    return std::nullopt;
}

// The first loop is driven by `species_detections`: a key found only in the votes, families or
// photos is not tallied.
SectionTallies tally_sections(const SectionInputs& in) {
    SectionTallies out;
    for (const auto& [key, detections] : in.species_detections) {
        const auto votes = in.species_votes.find(key);
        const std::string section(
            voted_section(votes == in.species_votes.end() ? nullptr : &votes->second));
        if (!rank_level::is_rank_level(key)) out.section_species[section].insert(key);
        if (auto family = in.species_family.find(key); family != in.species_family.end())
            out.section_families[section].insert(family->second);
        if (auto photos = in.species_photos.find(key); photos != in.species_photos.end())
            out.section_images[section].insert(photos->second.begin(), photos->second.end());
        out.section_detections[section] += detections;
    }
    add_group_sets(in.class_images, out.section_queue_images);
    add_group_sets(in.class_images_to_review, out.section_queue_to_review);
    // A photo counts as validated unless its flag is true, so one without an entry counts too. It
    // enters the section of each of its groups.
    for (const auto& [photo, groups] : in.photo_groups) {
        const auto unvalidated = in.photo_has_unvalidated.find(photo);
        if (unvalidated != in.photo_has_unvalidated.end() && unvalidated->second) continue;
        for (const auto& group : groups)
            if (auto section = section_for_group(group))
                out.section_queue_validated[std::string(*section)].insert(photo);
    }
    return out;
}

SectionJson section_json(const SectionTallies& tallies) {
    SectionJson out;
    out.section_species = sizes(tallies.section_species);
    out.section_families = sizes(tallies.section_families);
    out.section_images = sizes(tallies.section_images);
    // Detections are already sums, so they are copied, not measured like the sets.
    out.section_detections.insert(tallies.section_detections.begin(),
                                  tallies.section_detections.end());
    out.section_queue_images = sizes(tallies.section_queue_images);
    out.section_queue_to_review = sizes(tallies.section_queue_to_review);
    out.section_queue_validated = sizes(tallies.section_queue_validated);
    return out;
}

void SectionJson::write_to(nlohmann::json& out) const {
    // Starting from an explicit object makes an empty tally `{}` instead of null.
    auto object = [](const std::map<std::string, std::int64_t>& values) {
        nlohmann::json o = nlohmann::json::object();
        for (const auto& [section, count] : values)
            o[section] = count;
        return o;
    };
    out["sectionSpecies"] = object(section_species);
    out["sectionFamilies"] = object(section_families);
    out["sectionImages"] = object(section_images);
    out["sectionDetections"] = object(section_detections);
    out["sectionQueueImages"] = object(section_queue_images);
    out["sectionQueueToReview"] = object(section_queue_to_review);
    out["sectionQueueValidated"] = object(section_queue_validated);
}

} // namespace server
