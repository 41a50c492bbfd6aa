// Every detection of the analysed members of one mirrored Lightroom collection, whatever its
// state, with the photo facts that rank it within its photo.
#pragma once

#include "core/collections/shot_rows.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace collections {

struct DetRow {
    std::string lr_id;
    std::optional<std::string> country_code;
    std::string state;
    std::optional<std::string> validated; ///< the validated name, form first
    std::string candidates;               ///< JSON text
    std::optional<std::int32_t> rating;
    std::optional<bool> edited;
    float aesthetics = 0;
    std::int64_t thumb_version = 0; ///< never negative
};

/// The statement of `member_detections` (the collection id is its one parameter).
inline constexpr std::string_view MEMBER_DETECTIONS_SQL =
    "SELECT i.lr_id, i.country_code, d.state, "
    "COALESCE(NULLIF(TRIM(d.validated_form),''), d.validated_species), "
    "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), i.rating, i.edited, "
    "COALESCE(d.aesthetics_score, 0.0), COALESCE(i.thumb_version, 0) "
    "FROM lr_collection_members m JOIN images i ON m.lr_id = i.lr_id "
    "JOIN detections d ON d.image_id = i.id WHERE m.collection_id = ?";

/// The collection score of a detection: rating (0..5), edited, confirmed, aesthetics; compared
/// with `better_than`.
QualityKey collection_score(const DetRow& row);

/// The detections of the members of `collection_id` in the database's row order. A row without
/// `lr_id`, state or candidates is skipped. Fails with the database's error when the statement
/// cannot be prepared or run.
Result<std::vector<DetRow>> member_detections(db::Connection& conn,
                                              const std::string& collection_id);

} // namespace collections
