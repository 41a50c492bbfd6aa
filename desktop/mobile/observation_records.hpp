// What a phone sends about one observation (the photo's zones and their decisions), and the
// records of a later edit: plain records with their JSON readers and writers.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct ZoneBox {
    float x1 = 0;
    float y1 = 0;
    float x2 = 0;
    float y2 = 0;
};

struct TaxonRef {
    std::optional<std::int64_t> taxon_id;
    std::optional<std::string> scientific_name;
    /// An id, or a name that is not blank.
    bool names_taxon() const;
};

struct Suggestion {
    std::optional<std::int64_t> taxon_id;
    std::optional<std::string> scientific_name;
    std::optional<float> score;
};

struct Zone {
    ZoneBox box;
    std::string state; ///< "validated", "rejected" or "rank"
    std::optional<TaxonRef> taxon;
    std::optional<std::string> rank; ///< "genus" or "family" for state "rank"
    std::optional<Suggestion> suggestion;
    std::optional<std::string> detector_class;
    std::optional<float> detector_score;
    std::optional<std::string> source;
};

struct Observation {
    std::string observation_id;
    std::optional<std::string> captured_at;
    std::optional<double> lat;
    std::optional<double> lon;
    std::vector<Zone> zones;
};

struct ZoneEdit {
    std::uint64_t index = 0;
    std::string state;
    std::optional<TaxonRef> taxon;
    std::optional<std::string> rank;
};

struct Edit {
    std::int64_t revision = 0;
    std::vector<ZoneEdit> zones;
};

/// Readers: keys are case-sensitive, unknown keys ignored, an absent optional or null is
/// absent; a missing required key or a wrong type is Errc::parse naming the key.
Result<Observation> observation_from_json(const nlohmann::json& value);
Result<Edit> edit_from_json(const nlohmann::json& value);
/// Parses `text` (repeated keys refused) and reads the observation.
Result<Observation> parse_observation(std::string_view text);
/// Parses `text` (repeated keys refused) and reads the edit; a revision below 1 is refused.
Result<Edit> parse_edit(std::string_view text);

/// Writers in the fixed key order, every key present (null when absent or not finite).
nlohmann::ordered_json to_json(const Observation& observation);
nlohmann::ordered_json to_json(const Zone& zone);
/// Compact JSON text of `to_json(observation)`.
std::string observation_text(const Observation& observation);

/// The canonical form of an observation id: trimmed, lower-cased, 8-4-4-4-12 hexadecimal
/// digits; nothing otherwise.
std::optional<std::string> normalize_uuid(std::string_view text);

/// The length of the "zones" array of any JSON text; 0 when it has none.
std::size_t raw_zone_count(std::string_view text);

} // namespace server
