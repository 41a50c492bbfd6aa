// The browse statements over photos (alias i) and detections (alias d): the photo-level
// conditions of a filter, the detection statement and the statement of photos without animals,
// as statement text plus binds in placeholder order.
#pragma once

#include "core/collections/browse_filter.hpp"
#include "core/db/duckdb_connection.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace collections {

/// Statement text and its binds, in the order of the "?" marks.
using BoundSql = std::pair<std::string, std::vector<db::Param>>;

/// Appends the photo-level conditions of `filter` (session, catalog, folder, days, rating,
/// colour, country, place, lens, camera, period, then the scope fragment) to `sql`, and their
/// values to `binds`. Every request value is bound; the folder is matched as plain text. Never
/// fails.
void push_image_filters(std::string& sql, std::vector<db::Param>& binds,
                        const BrowseFilter& filter);

/// The detection statement: `select_list` (our own fixed text), then detections joined to their
/// photos under the filter's conditions, narrowed to `restrict_ids` when given (callers pass a
/// non-empty list or none). Never fails.
BoundSql with_animal_query(const BrowseFilter& filter, std::string_view select_list,
                           const std::vector<std::string>* restrict_ids = nullptr);

/// The statement of the photos under the filter's photo-level conditions none of whose
/// detections count (identified when the filter asks for it, at or above the floor when it
/// applies), with `select_list` over `i`. `Without` leaves out the photos with a box waiting for
/// the species model and those no detector has seen yet (`analyzed_at` NULL); `WaitingSpecies`
/// keeps only the former, none of whose boxes is identified. A last column is added to
/// `select_list`: whether the photo has a box waiting for the species model at or above the same
/// floor. Never fails.
BoundSql no_animal_query(const BrowseFilter& filter, std::string_view select_list);

} // namespace collections
