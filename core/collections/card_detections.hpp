// The detection boxes of one species card (a species, or one breed of it) among a list of
// photos, for validating exactly the boxes a card shows.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace collections {

/// Whether the box belongs to the card: its current binomial (`binomial_from`) equals
/// `card_binomial` byte for byte, and, when the card names a breed that is not blank, the
/// box's trimmed breed equals it (case-sensitive). The breed "none" (any case) holds the boxes
/// without breed and those of breed "wolf" (any case). Never fails.
bool box_in_card(std::string_view state, const std::optional<std::string>& validated,
                 const nlohmann::json& candidates, const std::optional<std::string>& box_breed,
                 std::string_view card_binomial, const std::optional<std::string>& card_breed);

/// The ids of the boxes of the photos `lr_ids` that belong to the card, read 500 photos per
/// statement (none without a query for an empty list). Unreadable rows are skipped; the first
/// statement that fails ends the call with its error.
Result<std::unordered_set<std::int64_t>> card_detection_ids(db::Connection& conn,
                                                            const std::vector<std::string>& lr_ids,
                                                            std::string_view card_binomial,
                                                            const std::optional<std::string>& card_breed);

} // namespace collections
