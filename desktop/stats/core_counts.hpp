// The headline counters of the statistics views (photos, photos with animals, detections,
// validations) over the whole library or one catalog, over the shared detection conditions.
#pragma once

#include "core/common/result.hpp"
#include "desktop/store_views/detection_clauses.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The nine counters; the statistics key of each in parentheses.
struct CoreCounts {
    std::int64_t photos_with_animals = 0;    ///< "images"
    std::int64_t photos_to_review = 0;       ///< "imagesToReview"
    std::int64_t counted_detections = 0;     ///< "detections"
    std::int64_t validated_detections = 0;   ///< "validated"
    std::int64_t validated_photos = 0;       ///< "validatedPhotos", never below 0
    std::int64_t total_photos = 0;           ///< "analyzed"
    /// "withoutAnimals": analysed photos with no counted box and none waiting for the species
    /// model (the browse filter's "without").
    std::int64_t photos_without_animals = 0;
    std::int64_t waiting_photos = 0;         ///< "waiting": no detector has seen them yet
    /// "waitingSpecies": boxes above the floor wait for the species model and none counts.
    std::int64_t waiting_species_photos = 0;
};

/// Five detection counts (in that order), then the photo, waiting, waiting-for-species and
/// without-animals counts, restricted to `catalog` when given (compared exactly). Fails with the
/// database's error when a statement cannot be prepared or run, so that no made-up zero is
/// served as a count; an unreadable value is 0.
Result<CoreCounts> core_counts(db::Connection& conn, const std::optional<std::string>& catalog,
                               float min_conf);

} // namespace server
