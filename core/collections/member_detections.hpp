// Every detection of the analysed members of one mirrored Lightroom collection, whatever its
// state, with the photo facts that rank it within its photo.
#pragma once

#include "core/collections/shot_rows.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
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

/// The collection score of a detection: rating (0..5), edited, confirmed, aesthetics; compared
/// with `better_than`.
QualityKey collection_score(const DetRow& row);

/// The detections of the members of `collection_id` in the database's row order. A row without
/// `lr_id`, state or candidates is skipped. Fails with the database's error when the statement
/// cannot be prepared or run.
Result<std::vector<DetRow>> member_detections(db::Connection& conn,
                                              const std::string& collection_id);

} // namespace collections
