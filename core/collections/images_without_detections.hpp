// Among a list of photos, those without a detection that counts, with the fields the page shows
// for them.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collections {

/// One photo without a detection that counts.
struct EmptyImageRow {
    std::int64_t id = 0;
    std::string lr_id;
    std::int64_t thumb_version = 0;   ///< 0 when missing or negative
    std::int64_t display_version = 0; ///< 0 when missing or negative
    std::optional<std::string> country;
    std::optional<std::string> location; ///< the display label
    std::optional<std::string> country_code;
    bool location_manual = false;
    std::optional<std::string> captured_at;
    std::optional<std::string> catalog;
    std::optional<std::int32_t> rating;
    std::optional<std::string> color_label;
};

/// {"capturedAt", "catalog", "colorLabel", "country", "countryCode", "displayVersion",
/// "imageId", "location", "locationManual", "lrId", "rating", "thumbVersion"}.
void to_json(nlohmann::json& out, const EmptyImageRow& row);

/// The photos of `lr_ids` none of whose detections count: with `animals_only`, a detection
/// counts only when it carries candidates, a validated species or a confirmed state and is not
/// rejected; with `min_conf`, only when its detector confidence is NULL or at least `min_conf`.
/// A photo without detection rows is listed; keys naming no photo are not. An empty list gives
/// an empty list without a query. Rows come in the database's order; an unreadable row is
/// skipped. Fails with the database error when the statement cannot be prepared or run.
Result<std::vector<EmptyImageRow>> images_without_detections(db::Connection& conn,
                                                             const std::vector<std::string>& lr_ids,
                                                             std::optional<float> min_conf,
                                                             bool animals_only);

} // namespace collections
