// The facts behind share cards, gathered with three statements for up to 120 photos: each
// photo's detections, the library count and first photo of their species, and the photos per
// country; then the card points of each photo.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Photos handled per call; later ids are ignored.
inline constexpr std::size_t CARD_FACTS_MAX_IDS = 120;

/// The texts of the three statements for `ids` photo ids and `keys` species keys: the
/// detections (binds: the ids, then the floor), the species (the floor, then the keys) and the
/// countries (the floor).
struct CardFactsSql {
    std::string detections;
    std::string species;
    std::string countries;
};
CardFactsSql card_facts_sql(std::size_t ids, std::size_t keys);

/// {"facts": {lr_id: card facts}} for the first 120 non-blank `ids`, the k-th kept id paired
/// with the k-th of `species_keys` (trimmed): per photo its detection of that species with the
/// largest box (else its largest detection), counted only when identified, not rejected and at
/// or above `min_conf`. A photo without such a detection gets no entry; an id given twice keeps
/// the facts of its later position. Fails with the database's error when a statement cannot be
/// prepared or run (no partial facts); an unreadable row is skipped.
Result<nlohmann::json> card_facts_value(db::Connection& conn, const std::vector<std::string>& ids,
                                        const std::vector<std::string>& species_keys,
                                        float min_conf);

} // namespace server
