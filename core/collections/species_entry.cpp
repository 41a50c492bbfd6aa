// A species of a collection: the collection's shots kept by binomial, then its member
// detections for the class and the best top-candidate confidence.
#include "core/collections/species_entry.hpp"

#include "core/collections/collection_shots.hpp"
#include "core/collections/member_detections.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/collections/species_label.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace collections {
namespace {

/// The top candidate's "confidence" when it is a number; 0 otherwise.
double top_confidence(const nlohmann::json& candidates) {
    // Indexing at 0 needs an array; the caller replaces everything else with an empty one.
    if (candidates.empty() || !candidates[0].is_object()) return 0;
    auto found = candidates[0].find("confidence");
    if (found == candidates[0].end() || !found->is_number()) return 0;
    return found->get<double>();
}

} // namespace

Result<std::optional<SpeciesEntry>> species_entry(db::Connection& conn,
                                                  const std::string& collection_id,
                                                  const std::string& name) {
    auto shots = collection_shots(conn, collection_id);
    if (!shots) return std::unexpected(std::move(shots.error()));
    SpeciesEntry entry;
    entry.name = name;
    // Matching shots are moved out and keep their relative order, on which the label and the first
    // and last dates below depend.
    for (ShotRow& shot : *shots)
        if (shot.sci && *shot.sci == name) entry.shots.push_back(std::move(shot));
    // Stops before the second statement is run, and guarantees that `front()` further down has an
    // element.
    if (entry.shots.empty()) return std::optional<SpeciesEntry>{};

    auto detections = member_detections(conn, collection_id);
    if (!detections) return std::unexpected(std::move(detections.error()));
    for (const DetRow& det : *detections) {
        auto candidates = nlohmann::json::parse(det.candidates, nullptr, false);
        // Unreadable candidates do not drop the detection: with an empty array it can still match
        // through its validated name.
        if (!candidates.is_array()) candidates = nlohmann::json::array();
        const auto binomial = binomial_from(det.state, det.validated, candidates);
        if (!binomial || *binomial != name) continue;
        // Tried again for each matching detection until one yields a class, as `class_of_from`
        // returns "" when there is none.
        if (entry.class_name.empty()) entry.class_name = class_of_from(candidates);
        const double confidence = top_confidence(candidates);
        // The best value starts at 0, so a species whose detections carry no confidence ends with
        // 0.
        if (!std::isnan(confidence)) entry.best_confidence = std::max(entry.best_confidence, confidence);
    }

    entry.label = name;
    for (const ShotRow& shot : entry.shots)
        if (shot.label) {
            entry.label = *shot.label;
            break;
        }
    // The views borrow from `entry.shots`, which is not changed while the set is in use. Locations
    // "Bergen", "" and "Bergen" count as one place.
    std::set<std::string_view> places;
    for (const ShotRow& shot : entry.shots)
        if (shot.location && !shot.location->empty()) places.insert(*shot.location);
    entry.places = places.size();
    // Relies on the shots being newest first with undated ones at the end, so this is absent only
    // when no shot has a date.
    entry.last_seen = entry.shots.front().captured_at;
    // Walks from the oldest end past the undated shots: with times May, March and none, the first
    // seen is March and the last seen is May.
    for (auto shot = entry.shots.rbegin(); shot != entry.shots.rend(); ++shot)
        if (shot->captured_at) {
            entry.first_seen = shot->captured_at;
            break;
        }
    entry.captures = entry.shots.size();
    return std::optional<SpeciesEntry>(std::move(entry));
}

} // namespace collections
