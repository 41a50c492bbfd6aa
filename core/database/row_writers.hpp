// The first rows of a photo sent by the Lightroom plug-in: its import session and its images row.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace database_migrations {

/// Opens an import session of the source "lr_plugin" for `catalog`, already counting
/// `image_count` photos, and returns its id. Fails with the database error.
Result<std::int64_t> insert_session(db::Connection& conn, std::string_view catalog,
                                    std::int64_t image_count = 0);

/// Makes sure the photo `lr_id` has its images row and returns the row's id. A new row gets the
/// session, the catalog ("" when absent) and the position only when both coordinates are finite
/// and in range; an existing row keeps them and only gains a missing thumbnail path or a missing
/// or empty file path. Fails with the database error of the insert or of the final lookup.
Result<std::int64_t> insert_image(db::Connection& conn, std::string_view lr_id,
                                  std::int64_t session_id, std::optional<float> lat,
                                  std::optional<float> lon,
                                  const std::optional<std::string>& catalog,
                                  const std::optional<std::string>& path,
                                  const std::optional<std::string>& thumbnail);

/// Whether a new images row stores this position: both coordinates finite and in range.
bool storable_position(std::optional<float> lat, std::optional<float> lon);

/// The columns a new images row gets from `insert_new_image`, in the order of
/// `new_image_values`, for an insert that names more columns after them.
inline constexpr std::string_view new_image_columns =
    "lr_id, session_id, catalog, lat, lon, lr_path, thumbnail_path";

/// The values of those columns as `insert_new_image` binds them (catalog "" when absent, the
/// position only when `storable_position`). Never fails.
std::vector<db::Param> new_image_values(std::string_view lr_id, std::int64_t session_id,
                                        std::optional<float> lat, std::optional<float> lon,
                                        const std::optional<std::string>& catalog,
                                        const std::optional<std::string>& path,
                                        const std::optional<std::string>& thumbnail);

/// Inserts the images row of a photo the caller has just read as absent on this connection
/// (the same row `insert_image` makes) and returns its id. Fails with the database error, a
/// conflict included, when the row exists after all.
Result<std::int64_t> insert_new_image(db::Connection& conn, std::string_view lr_id,
                                      std::int64_t session_id, std::optional<float> lat,
                                      std::optional<float> lon,
                                      const std::optional<std::string>& catalog,
                                      const std::optional<std::string>& path,
                                      const std::optional<std::string>& thumbnail);

} // namespace database_migrations
