/*
 * Reads a photo's position and place from its images row, and after the caller's write reads them
 * again to compare with the copy taken before it. When one of the five values differs, the stored
 * geographic candidates of the photo's boxes become NULL.
 */
#include "desktop/ingest/photo_point.hpp"

#include "core/db/duckdb_connection.hpp"

#include <cmath>

namespace server {
namespace {

bool point_coord_equal(const std::optional<double>& a, const std::optional<double>& b) {
    // Two absent coordinates are equal, an absent and a present one are not, so gaining or losing
    // a position counts as a move; so does a NaN on both sides.
    if (!a || !b) return !a && !b;
    return *a == *b; // NaN never equals
}

} // namespace

std::optional<PhotoPoint> photo_point(db::Connection& conn, std::string_view lr_id) {
    auto row = conn.execute(
        "SELECT lat, lon, country_code, country, location FROM images WHERE lr_id = ?",
        {std::string(lr_id)});
    if (!row || row->row_count() == 0) return std::nullopt;
    return PhotoPoint{row->get_double(0, 0), row->get_double(0, 1), row->get_text(0, 2),
                      row->get_text(0, 3), row->get_text(0, 4)};
}

void forget_geo_verdicts_if_moved(db::Connection& conn, std::string_view lr_id,
                                  const std::optional<PhotoPoint>& before) {
    if (!before) return;
    auto after = photo_point(conn, lr_id);
    if (!after) return;
    if (point_coord_equal(before->lat, after->lat) && point_coord_equal(before->lon, after->lon) &&
        before->country_code == after->country_code && before->country == after->country &&
        before->location == after->location)
        return;
    (void)conn.execute("UPDATE detections SET candidates_geo = NULL WHERE image_id = (SELECT id "
                       "FROM images WHERE lr_id = ?)",
                       {std::string(lr_id)});
}

} // namespace server
