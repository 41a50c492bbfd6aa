// What the two gear views share: the gear column, the gear condition and the scope's sections.
#include "desktop/stats/gear_views.hpp"

#include "desktop/stats/section_sets.hpp"

#include <fmt/core.h>

namespace server {

std::string_view gear_column_sql(GearColumn column) {
    return column == GearColumn::camera_model ? "i.camera_model" : "i.lens";
}

GearColumn gear_column_of_axis(std::string_view axis) {
    return axis == "cameraModel" ? GearColumn::camera_model : GearColumn::lens;
}

std::string gear_present_sql(GearColumn column) {
    return fmt::format("{0} IS NOT NULL AND trim({0}) <> ''", gear_column_sql(column));
}

collections::SectionMap gear_sections(db::Connection& conn, const CardScope& scope, float min_conf,
                                      const collections::GearGroupMap& groups) {
    if (scope.fams.empty()) return {};
    return scope_section_map(conn, scope, min_conf, groups);
}

} // namespace server
