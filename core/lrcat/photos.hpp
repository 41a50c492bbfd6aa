// Every photo of a catalog with the facts stored before any decoding, all global ids, and the
// folders that hold known photos.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/scope.hpp"
#include "core/lrcat/shared_text.hpp"
#include "core/lrcat/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lrcat {

/// One catalog photo; texts as stored unless said otherwise. Texts are shared: the records of one
/// enumeration hold each repeated value (camera, lens, place, exposure) once.
struct LrcatPhoto {
    std::int64_t id_local = 0;
    std::string id_global;
    bool rejected = false;               ///< pick < 0
    std::optional<std::int32_t> rating;  ///< only when > 0
    SharedText color_label;              ///< canonical form; absent for NULL
    SharedText capture_time;
    SharedText path; ///< absolutePath + pathFromRoot + idx_filename
    std::optional<float> latitude;
    std::optional<float> longitude;
    std::optional<double> focal_mm;
    SharedText aperture; ///< "f/5.7"
    SharedText shutter;  ///< "1/256 s"
    SharedText iso;
    SharedText camera_model;
    SharedText lens;
    SharedText country;
    SharedText country_code;
    SharedText city;
    SharedText location;
    SharedText state;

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
