// A photo's position and place as stored, and forgetting its geographic verdicts once it moved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

struct PhotoPoint {
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> location;
};

/// The stored point of the photo; nothing when there is no such photo or the read fails.
std::optional<PhotoPoint> photo_point(db::Connection& conn, std::string_view lr_id);

/// Clears `candidates_geo` of the photo's boxes when its point differs from `before` (taken with
/// `photo_point` before the caller wrote); nothing without `before` or a readable point. Errors
/// are ignored. The caller holds the writer lock.
void forget_geo_verdicts_if_moved(db::Connection& conn, std::string_view lr_id,
                                  const std::optional<PhotoPoint>& before);

} // namespace server
