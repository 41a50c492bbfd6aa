// SQL tests over stored place facts and verdict texts shared by the geographic passes.
#pragma once

#include <string>
#include <string_view>

namespace server {

/// True when the photo row behind `prefix` has coordinates, or a non-blank country code or
/// country (a location text alone is not a place).
inline std::string photo_has_place_sql(std::string_view prefix) {
    const std::string p(prefix);
    return "((" + p + "lat IS NOT NULL AND " + p + "lon IS NOT NULL) OR NULLIF(TRIM(" + p +
           "country_code), '') IS NOT NULL OR NULLIF(TRIM(" + p + "country), '') IS NOT NULL)";
}

/// True when the verdict text `column` holds an object under `key` (the key in double quotes,
/// a colon and an opening brace, without blanks between).
inline std::string verdict_holds_object_sql(std::string_view column, std::string_view key) {
    return "contains(" + std::string(column) + ", '\"" + std::string(key) + "\":{')";
}

} // namespace server
