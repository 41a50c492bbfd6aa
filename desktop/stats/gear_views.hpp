// The gear views from the database: which lens or camera model photographed which of the user's
// animal groups and when (rows), and one summary per gear (photos, species, groups, focal
// lengths, ISO, first and last day).
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/collections/section_vote.hpp"
#include "core/common/result.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The photo column that names the gear; the only two texts ever put into the statements.
enum class GearColumn { lens, camera_model };

/// "i.lens" or "i.camera_model".
std::string_view gear_column_sql(GearColumn column);

/// The gear column of a request's "axis": exactly "cameraModel" gives the camera model, any
/// other value or none the lens.
GearColumn gear_column_of_axis(std::string_view axis);

/// Photos whose gear is neither NULL nor blank: "G IS NOT NULL AND trim(G) <> ''".
std::string gear_present_sql(GearColumn column);

/// The statement of `gear_rows_value` (binds: `scope.full_binds`); the species key is selected
/// only `with_species_key`, else a NULL text. Rows by photo id, then detection id, so that the
/// names and rows come in the same order on every run.
std::string gear_rows_sql(const CardScope& scope, GearColumn column, bool with_species_key);

/// The statement of `gear_summary_value` (binds: `scope.full_binds`): one row per detection
/// with its photo's focal length, ISO text and day; the species key is not yet mapped to its
/// current name.
std::string gear_summary_detections_sql(const CardScope& scope, GearColumn column);

/// The scope's species -> group map when `scope.fams` is not empty, else an empty map. Never
/// fails (as `scope_section_map`).
collections::SectionMap gear_sections(db::Connection& conn, const CardScope& scope, float min_conf,
                                      const collections::GearGroupMap& groups);

/// {"gears": [...], "groups": [...], "rows": [[gear index, photo id, group index, day]...]}: one
/// row per gear, photo and group over the scope's identified detections at or above the floor
/// on photos with a gear and a capture time; names in order of first sight; with `scope.fams`
/// other groups are left out. Fails with the database's error text when the statement cannot
/// be prepared or run or a row cannot be read.
Result<nlohmann::json> gear_rows_value(db::Connection& conn, const CardScope& scope,
                                       GearColumn column, float min_conf,
                                       const collections::GearGroupMap& groups);

/// {"distinct": n, "rows": [{"byGroup", "focal", "isoMedian", "key", "photos", "span",
/// "species"}...]} by photos descending, then key; photos without capture time count. The median
/// of an even list is the mean of its two middle values. Fails like `gear_rows_value`.
Result<nlohmann::json> gear_summary_value(db::Connection& conn, const CardScope& scope,
                                          GearColumn column, float min_conf,
                                          const collections::GearGroupMap& groups);

} // namespace server
