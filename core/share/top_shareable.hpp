// The photos most worth sharing: every detection scored, the best detection kept per photo, the
// photos ranked and cut to a limit, each named by its species.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace share {

/// One row of the share statement: one detection with its photo's columns.
struct ShareRaw {
    std::string lr_id;
    std::optional<std::string> country;
    std::optional<std::string> captured_at; ///< the database's text form of the timestamp
    std::optional<std::string> shot_type;
    std::string state;
    std::optional<std::string> validated_species;
    std::string candidates; ///< JSON array text, "[]" when the column is NULL
    std::optional<float> focus_score;
    float iucn_rarity_score = 0.0f; ///< 0.0 when NULL
};

/// One proposed photo, in rank order.
struct ShareShot {
    std::string lr_id;
    std::optional<std::string> species; ///< label, the common name when known
    std::optional<std::string> sci;     ///< binomial
    std::optional<std::string> country;
    std::optional<std::string> captured_at;
    float share_score = 0.0f;
};

/// The share statement's text: one row per detection (every review state), restricted to
/// `d.session_id = ?` when `with_session`.
std::string share_statement(bool with_session);

/// The best photos of the library, or of analysis session `session`, best first, at most
/// `limit`: each photo is represented by its highest-scoring detection (the first one read on
/// equal scores), photos with equal scores in ascending `lr_id` byte order. Rows with a NULL
/// photo id or state are skipped. Fails with the database's error when the statement cannot be
/// prepared or run.
Result<std::vector<ShareShot>>
top_shareable(db::Connection& conn, std::optional<std::int64_t> session, std::size_t limit);

} // namespace share
