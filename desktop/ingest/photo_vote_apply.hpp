// The photo vote applied to stored candidates: look-alike animals of one photo may move an
// uncertain one to another of its own candidates, recorded as "photoVote" in `candidates_geo`.
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// One animal of a classified photo; its first candidate carries the box's embedding.
struct VoteAnimal {
    std::string animal_class;
    std::int64_t detection_id = 0;
    std::vector<bioclip::SpeciesResult> candidates;
};

/// Applies the photo vote to the animals whose candidates were just stored (`ids`); returns the
/// number of detections whose `candidates_geo` was written. Writes nothing for fewer than three
/// animals, when the setting `photo_vote_enabled` is not "1", or for a photo with a usable
/// place. A failing statement is returned as its database error (it aborts a transaction).
Result<std::size_t> photo_vote_apply(db::Connection& conn, std::string_view lr_id,
                                     std::span<const VoteAnimal> animals,
                                     std::span<const std::int64_t> ids);

/// Removes every photo vote record (sets those `candidates_geo` to NULL); the number of
/// detections cleared, nothing when the statement fails.
std::optional<std::size_t> photo_vote_clear(db::Connection& conn);

} // namespace server
