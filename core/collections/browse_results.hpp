// The operations the photo browser calls: one page of shots with the number of matching photos
// and, on request, the number of distinct species among all of them.
#pragma once

#include "core/collections/browse_filter.hpp"
#include "core/collections/shot_raw.hpp"
#include "core/collections/shot_rows.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace collections {

struct BrowseResult {
    std::vector<ShotRow> rows;
    std::size_t total = 0;              ///< matching photos before the limit
    std::optional<std::size_t> species; ///< distinct species, only when asked for
};

/// The two steps of the first-page path, one statement each.
namespace page_first_shots {

/// The select list of the light statement.
inline constexpr std::string_view LIGHT_SELECT =
    "SELECT i.lr_id, d.id, d.state, CAST(i.captured_at AS VARCHAR), i.rating, "
    "COALESCE(d.iucn_rarity_score, 0.0), COALESCE(d.aesthetics_score, 0.0), i.edited";

/// One matching detection with what picks and orders its photo.
struct Light {
    std::optional<std::int64_t> detection_id;
    std::string lr_id;
    std::string state;
    std::optional<std::string> captured_at;
    std::optional<std::int32_t> rating;
    float iucn_rarity_score = 0;
    float aesthetics_score = 0;
    std::optional<bool> edited;
};

/// The page: the best detection of each of the first `limit` photos, in order.
struct Page {
    std::vector<Light> entries;
    std::size_t total = 0; ///< matching photos before the limit
};

/// Reads the light list of every matching detection and picks the page (no limit: empty page).
/// Unreadable rows are skipped. Fails with the database's error.
Result<Page> read_page(db::Connection& conn, const BrowseFilter& filter);

/// The shots of the page from the full records of its photos, in page order; a photo without
/// records (deleted meanwhile) is left out. The representative is the page's detection when
/// found, else the best by quality. Never fails.
std::vector<ShotRow> rows_of_page(const Page& page, std::vector<ShotRaw> raws);

} // namespace page_first_shots

/// One page of shots of `filter` on `conn` (held by the caller for the whole call). With a limit
/// and without in-memory filters it reads a light list of every matching detection and the full
/// records of the page's photos only, and counts the species (when asked) in one statement over
/// the distinct names of the selection; otherwise every record.
/// Fails with the database's error of the first statement that fails; nothing partial.
Result<BrowseResult> browse_shots_and_species(db::Connection& conn, const BrowseFilter& filter,
                                              bool with_species);

/// Every record of the filter made into shots, with the number of photos. Fails as above.
Result<std::pair<std::vector<ShotRow>, std::size_t>> browse_shots(db::Connection& conn,
                                                                  const BrowseFilter& filter);

/// The number of distinct species among every record of the filter. Fails as above.
Result<std::size_t> browse_distinct_species(db::Connection& conn, const BrowseFilter& filter);

/// The number of distinct binomials of the records, compared exactly; records without one and
/// rank-level names ("Turdus sp.") are left out. Never fails.
std::size_t distinct_species_from_raws(const std::vector<ShotRaw>& raws);

} // namespace collections
