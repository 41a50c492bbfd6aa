// Release of a trip-placed photo on its own GPS position.
#include "core/trips/release_for_gps.hpp"

#include "core/geo/mappable.hpp"
#include "core/trips/give_back_sql.hpp"

#include <string>

namespace trips {

Result<bool> release_for_gps(db::Connection& conn, std::string_view lr_id, std::optional<float> lat,
                             std::optional<float> lon) {
    if (!lat || !lon || !geo::is_placeable(*lat, *lon)) return false;
    auto released = conn.execute(std::string("UPDATE images SET ") + GIVE_BACK_SET +
                                     " WHERE lr_id = ? AND trip_id IS NOT NULL",
                                 {lr_id});
    if (!released) return std::unexpected(released.error());
    if (released->rows_changed() == 0) return false;
    // Bound as doubles widened from the 32-bit values, so the REAL columns store them unchanged.
    auto placed = conn.execute("UPDATE images SET lat = ?, lon = ? WHERE lr_id = ?",
                               {static_cast<double>(*lat), static_cast<double>(*lon), lr_id});
    if (!placed) return std::unexpected(placed.error());
    auto cleared = conn.execute("UPDATE detections SET candidates_geo = NULL WHERE image_id IN "
                                "(SELECT id FROM images WHERE lr_id = ?)",
                                {lr_id});
    if (!cleared) return std::unexpected(cleared.error());
    return true;
}

} // namespace trips
