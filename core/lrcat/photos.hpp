// Every photo of a catalog with the facts stored before any decoding, all global ids, and the
// folders that hold known photos.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/scope.hpp"
#include "core/lrcat/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lrcat {

/// One catalog photo; texts as stored unless said otherwise.
struct LrcatPhoto {
    std::int64_t id_local = 0;
    std::string id_global;
    bool rejected = false;                  ///< pick < 0
    std::optional<std::int32_t> rating;     ///< only when > 0
    std::optional<std::string> color_label; ///< canonical form; absent for NULL
    std::optional<std::string> capture_time;
    std::optional<std::string> path; ///< absolutePath + pathFromRoot + idx_filename
    std::optional<float> latitude;
    std::optional<float> longitude;
    std::optional<double> focal_mm;
    std::optional<std::string> aperture; ///< "f/5.7"
    std::optional<std::string> shutter;  ///< "1/256 s"
    std::optional<std::string> iso;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> city;
    std::optional<std::string> location;
    std::optional<std::string> state;

    bool operator==(const LrcatPhoto&) const = default;
};

/// Every photo of the catalog in one statement, in SQLite's row order; rows that fail to
/// convert (a NULL id_global above all) are skipped. SQLite's error on failure.
Result<std::vector<LrcatPhoto>> enumerate_photos(const Connection& conn);
/// Every non-NULL id_global.
Result<IdSet> all_photo_ids(const Connection& conn);
/// "f:<root>:<pathFromRoot>" of the folders that directly hold a known photo; sorted, unique.
Result<std::vector<std::string>> folders_holding(const Connection& conn, const IdSet& known);

/// The SQL text of `enumerate_photos` (also stepped bare by the benchmark).
const std::string& enumerate_photos_sql();

} // namespace lrcat
