// Session and photo row writers.
#include "core/database/row_writers.hpp"

#include <cmath>

namespace database_migrations {

// The id comes from the insert itself through RETURNING, so no second query has to guess which row
// is new.
Result<std::int64_t> insert_session(db::Connection& conn, std::string_view catalog,
                                    std::int64_t image_count) {
    auto rows = conn.execute_kept(
        "INSERT INTO sessions (catalog, source, image_count) VALUES (?, 'lr_plugin', ?) "
        "RETURNING id",
        {catalog, image_count});
    if (!rows) return std::unexpected(rows.error());
    auto id = rows->row_count() > 0 ? rows->get_int64(0, 0) : std::nullopt;
    if (!id) return fail(Errc::database, "no session id after insert");
    return *id;
}

// The bounds are inclusive: 90, -180 is accepted, while 91, 10 is refused, as is a pair with one
// half missing, NaN or infinite.
bool storable_position(std::optional<float> lat, std::optional<float> lon) {
    return lat && lon && std::isfinite(*lat) && std::isfinite(*lon) && *lat >= -90.0f &&
           *lat <= 90.0f && *lon >= -180.0f && *lon <= 180.0f;
}

// The order must match the column list of both inserts that use it, in `insert_new_image` and
// `insert_image`.
std::vector<db::Param> new_image_values(std::string_view lr_id, std::int64_t session_id,
                                        std::optional<float> lat, std::optional<float> lon,
                                        const std::optional<std::string>& catalog,
                                        const std::optional<std::string>& path,
                                        const std::optional<std::string>& thumbnail) {
    // A position is stored whole or not at all.
    const bool place = storable_position(lat, lon);
    // One bad half empties both: latitude 95 with longitude 10 stores two NULLs, not a lone
    // longitude.
    std::optional<double> store_lat = place ? std::optional<double>(*lat) : std::nullopt;
    std::optional<double> store_lon = place ? std::optional<double>(*lon) : std::nullopt;
    // A missing catalog is stored as an empty string, whereas a missing path or thumbnail stays
    // NULL, which the later fill-in in `insert_image` looks for.
    return {lr_id, session_id, catalog.value_or(""), store_lat, store_lon, path, thumbnail};
}

// Has no conflict handling, so the caller must already know that `lr_id` is not stored.
Result<std::int64_t> insert_new_image(db::Connection& conn, std::string_view lr_id,
                                      std::int64_t session_id, std::optional<float> lat,
                                      std::optional<float> lon,
                                      const std::optional<std::string>& catalog,
                                      const std::optional<std::string>& path,
                                      const std::optional<std::string>& thumbnail) {
    // A plain insert, several times cheaper than one that checks for a conflict; the row it
    // makes already holds the thumbnail and the path.
    auto inserted = conn.execute_kept(
        "INSERT INTO images (lr_id, session_id, catalog, lat, lon, lr_path, thumbnail_path) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
        new_image_values(lr_id, session_id, lat, lon, catalog, path, thumbnail));
    if (!inserted) return std::unexpected(inserted.error());
    auto id = inserted->row_count() > 0 ? inserted->get_int64(0, 0) : std::nullopt;
    // `insert_image` takes this code as a cue to look the row up by `lr_id`, so it must stay
    // distinct from a failed insert.
    if (!id) return fail(Errc::not_found, "no photo id returned by the insert");
    return *id;
}

// Finds or creates the photo. For one already stored, only an empty thumbnail or path is filled
// in; its session, catalog and position are left as they are.
Result<std::int64_t> insert_image(db::Connection& conn, std::string_view lr_id,
                                  std::int64_t session_id, std::optional<float> lat,
                                  std::optional<float> lon,
                                  const std::optional<std::string>& catalog,
                                  const std::optional<std::string>& path,
                                  const std::optional<std::string>& thumbnail) {
    auto found = conn.execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
    if (!found || found->row_count() == 0) {
        if (found) {
            // Read as absent on this (the writing) connection.
            auto id = insert_new_image(conn, lr_id, session_id, lat, lon, catalog, path, thumbnail);
            // Success and real errors end here; only an insert that gave no id goes on to the
            // lookup at the end.
            if (id || id.error().code != Errc::not_found) return id;
        } else {
            // The lookup failed, so whether the photo exists is unknown; OR IGNORE works in both
            // cases but returns no id, which is read back below.
            auto inserted = conn.execute(
                "INSERT OR IGNORE INTO images (lr_id, session_id, catalog, lat, lon, lr_path, "
                "thumbnail_path) VALUES (?, ?, ?, ?, ?, ?, ?)",
                new_image_values(lr_id, session_id, lat, lon, catalog, path, thumbnail));
            if (!inserted) return std::unexpected(inserted.error());
        }
    }
    // Written only where none is stored, so an existing thumbnail is not replaced. A failure here
    // is ignored and the photo's id is still returned.
    if (thumbnail) {
        (void)conn.execute(
            "UPDATE images SET thumbnail_path = ? WHERE lr_id = ? AND thumbnail_path IS NULL",
            {*thumbnail, lr_id});
    }
    // An empty path counts as missing, just like NULL; a path already known is kept.
    if (path) {
        (void)conn.execute("UPDATE images SET lr_path = ? WHERE lr_id = ? AND (lr_path IS NULL "
                           "OR lr_path = '')",
                           {*path, lr_id});
    }
    // Serves the paths that have no id in hand: a photo already stored, the OR IGNORE insert, and
    // a plain insert that returned none.
    auto rows = conn.execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
    if (!rows) return std::unexpected(rows.error());
    auto id = rows->row_count() > 0 ? rows->get_int64(0, 0) : std::nullopt;
    if (!id) return fail(Errc::not_found, "photo row missing after insert");
    return *id;
}

} // namespace database_migrations
