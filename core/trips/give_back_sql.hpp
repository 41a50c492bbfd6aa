// The assignments that give a trip-placed photo back the place it had before its first
// placement; shared by the placement run and the release on a real position.
#pragma once

namespace trips {

inline constexpr const char* GIVE_BACK_SET =
    "lat = NULL, lon = NULL, location_accuracy_m = NULL, geo_city = NULL, "
    "location = pre_trip_location, country = pre_trip_country, "
    "country_code = pre_trip_country_code, location_manual = FALSE, trip_id = NULL, "
    "pre_trip_location = NULL, pre_trip_country = NULL, pre_trip_country_code = NULL";

} // namespace trips
