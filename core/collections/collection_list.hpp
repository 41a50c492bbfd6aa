// The mirrored Lightroom collections as the page lists them: each with its analysed photos,
// species, up to four covers and the country most of its photos come from, computed afresh.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collections {

struct Cover {
    std::string lr_id;
    std::int64_t thumb_version = 0; ///< never negative
    friend bool operator==(const Cover&, const Cover&) = default;
};

struct CollectionRow {
    std::string id;
    std::string name;
    std::string set_path;
    std::string kind;
    std::int64_t total_photos = 0;    ///< `photo_count` as stored
    std::uint64_t analysed_photos = 0; ///< members with at least one detection row
    std::uint64_t species = 0;         ///< distinct binomials of their best boxes not rejected
    std::vector<Cover> covers;         ///< at most four, best score first
    std::optional<std::string> country_code;
};

/// The listing statement: restricted to one catalog (its one parameter) with `by_catalog`.
std::string list_collections_sql(bool by_catalog);

/// The collections of `catalog` (of every catalog without one) ordered by set path, then name.
/// A row with a NULL id, name, set path, kind or count is skipped. Fails with the database's
/// error of the first statement that fails; nothing partial is returned.
Result<std::vector<CollectionRow>> list_collections(db::Connection& conn,
                                                    const std::optional<std::string>& catalog);

} // namespace collections
