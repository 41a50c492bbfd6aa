// The import sessions with their counted detections, photos with animals and photos, newest
// first: the list the sessions route answers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace db {
class Connection;
} // namespace db

namespace server {

/// A JSON array of {"analyzed", "catalog", "detections", "id", "photos", "startedAt"}, ordered
/// by start time descending, only the sessions of `catalog` when given ("catalog" is "" for a
/// session without one, "startedAt" null without a start). Never fails: a statement that cannot
/// run gives [], an unreadable row is left out.
nlohmann::json session_rows(db::Connection& conn, const std::optional<std::string>& catalog,
                            float min_conf);

} // namespace server
