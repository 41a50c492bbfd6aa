// What one stop or stage of a trip shows: its main country and its species, each with its
// photos, from facts about the photos that the caller has read.
#pragma once

#include "core/collections/photo_facts.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {

struct StageFacts {
    std::optional<std::string> country;
    std::vector<nlohmann::json> species;
};

/// Over the stage's photo ids in order (ids without facts skipped): the country code most photos
/// carry (the smallest among equals) and one object {"common", "cover", "fam", "lrIds",
/// "photos", "sci"} per species, most photos first, then by scientific name; "fam" is
/// "aquatic" for a name the families map lacks. Never fails.
StageFacts stage_facts(const std::vector<std::string>& photo_ids,
                       const std::map<std::string, collections::PhotoFacts>& facts,
                       const std::map<std::string, std::string>& families);

} // namespace server
