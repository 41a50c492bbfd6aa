// The five sections of the statistics page (bird, mammal, insect, reptile, aquatic): which
// animal group falls in which, each species key's section by majority vote, and the seven
// section tallies with their JSON form.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace server {

/// Photo ids (`images.id`).
using PhotoSet = std::unordered_set<std::int64_t>;

/// The section of an animal group (exact, case-sensitive); none for any group outside the
/// five. Never fails.
std::optional<std::string_view> section_for_group(std::string_view group);

/// Seven maps keyed by section; only sections that received something have an entry.
struct SectionTallies {
    std::unordered_map<std::string, std::unordered_set<std::string>> section_species;
    std::unordered_map<std::string, std::unordered_set<std::string>> section_families;
    std::unordered_map<std::string, PhotoSet> section_images;
    std::unordered_map<std::string, std::int64_t> section_detections;
    std::unordered_map<std::string, PhotoSet> section_queue_images;
    std::unordered_map<std::string, PhotoSet> section_queue_to_review;
    std::unordered_map<std::string, PhotoSet> section_queue_validated;
};

/// The working maps of one statistics scan that the sections are tallied from.
struct SectionInputs {
    const std::unordered_map<std::string, std::int64_t>& species_detections;
    const std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>>&
        species_votes;
    const std::unordered_map<std::string, std::string>& species_family;
    const std::unordered_map<std::string, PhotoSet>& species_photos;
    const std::unordered_map<std::string, PhotoSet>& class_images;
    const std::unordered_map<std::string, PhotoSet>& class_images_to_review;
    const std::unordered_map<std::int64_t, std::unordered_set<std::string>>& photo_groups;
    const std::unordered_map<std::int64_t, bool>& photo_has_unvalidated;
};

/// Each species key goes to its most voted section (ties to the smaller name, "aquatic" without
/// a vote); rank-level names count for photos and detections but not as species. Group-led
/// tallies follow `section_for_group`. Never fails.
SectionTallies tally_sections(const SectionInputs& in);

/// The seven tallies as ordered maps section -> number (set sizes, or the detection count).
struct SectionJson {
    std::map<std::string, std::int64_t> section_species;
    std::map<std::string, std::int64_t> section_families;
    std::map<std::string, std::int64_t> section_images;
    std::map<std::string, std::int64_t> section_detections;
    std::map<std::string, std::int64_t> section_queue_images;
    std::map<std::string, std::int64_t> section_queue_to_review;
    std::map<std::string, std::int64_t> section_queue_validated;

    /// Writes the seven objects into `out` under "sectionSpecies", "sectionFamilies",
    /// "sectionImages", "sectionDetections", "sectionQueueImages", "sectionQueueToReview" and
    /// "sectionQueueValidated".
    void write_to(nlohmann::json& out) const;
};

/// The JSON form of the tallies. Never fails.
SectionJson section_json(const SectionTallies& tallies);

} // namespace server
