// Camera metadata that a source reports for photos already known, applied to one catalog's
// rows in bulk: values go into a temporary table through the appender, then a few set-based
// statements bring `images` (and the geographic candidates of moved photos) up to date.
#pragma once

#include "core/common/result.hpp"
#include "core/geo/country_lookup.hpp"
#include "core/image_source/metadata.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace db {
class Connection;
} // namespace db

namespace server {

/// (rows updated by the metadata statement, rows whose position was replaced).
using SourceMetaCounts = std::pair<std::uint64_t, std::uint64_t>;

/// Applies `metas` (by lr_id) to the photos of `catalog` on `conn` (the caller holds the writer
/// and decides about a transaction; none is opened here). `ratings_from_source` makes the
/// source's rating and colour label replace the stored ones even when absent. `countries`,
/// when given, fills the countries of relocated photos. Fails with the database's message at
/// the first failing step (statements already run stay applied).
Result<SourceMetaCounts> apply_source_metadata_with(
    db::Connection& conn, const geo::CountryLookup* countries, std::string_view catalog,
    const std::unordered_map<std::string, image_source::PhotoMeta>& metas,
    bool ratings_from_source);

/// Fills a missing country code (and an empty country name) of every photo with a position from
/// `countries`; the caller holds the writer. The found countries are written in one statement
/// (in the caller's transaction when one is open; none is opened here), so a failure fills none
/// and says so on stderr; it is not returned.
void backfill_geo(db::Connection& conn, const geo::CountryLookup& countries);

} // namespace server
