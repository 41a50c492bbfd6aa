// What keyword lineages and plans read of the detection rows: the form and breed of one
// detection, and every row of a photo read in one statement, so that a plan runs over data in
// memory instead of a statement per detection, field and keyword language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace keywords {

/// What a detection's lineage reads of its row besides the candidates and the species.
struct DetectionFacts {
    std::optional<std::string> form;       ///< validated_form as stored (may be blank)
    std::optional<std::string> breed;      ///< the stored breed (the domestic dog's name)
    std::optional<std::string> leaf_breed; ///< the breed read together with its probability
    std::optional<double> breed_prob;
};

/// The detection's facts, a statement per field (a failed read leaves its field empty); the
/// breed is read only `with_breed`.
DetectionFacts read_detection_facts(db::Connection& conn, std::int64_t detection_id,
                                    bool with_breed);
/// The stored form when it is not blank.
std::optional<std::string> nonblank_form(const DetectionFacts& facts);

/// One detection row as the plans read it.
struct PlanRow {
    std::int64_t id = 0;
    std::string candidates; ///< "[]" when NULL
    std::optional<std::string> validated_species;
    std::optional<std::string> state;
    bool keywords_written = false;
    DetectionFacts facts;
};

/// Every detection of one photo, in database order, and the photo key.
struct PhotoRows {
    std::int64_t image_id = 0;
    std::optional<std::string> lr_id;
    std::vector<PlanRow> rows;
    /// The row of `detection_id`; null when the photo has no such detection.
    const PlanRow* find(std::int64_t detection_id) const;
};

/// The rows of the photo of `detection_id` in one statement (a statement per field on a store
/// that lacks some column); nothing when the detection is missing, has no photo or no state, or
/// the read fails.
std::optional<PhotoRows> read_photo_rows(db::Connection& conn, std::int64_t detection_id);

} // namespace keywords
