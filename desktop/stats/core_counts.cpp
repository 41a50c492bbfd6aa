// Six aggregate statements over detections joined to their photos, the photo count, the count
// of photos waiting for the detector, of those waiting for the species model and of the
// analysed ones without animals.
#include "desktop/stats/core_counts.hpp"

#include "core/collections/bioclip_gates.hpp"
#include "core/db/duckdb_connection.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

namespace server {
namespace {

// Computes the headline counters with a series of COUNT statements on one connection, each reduced
// to a single integer by the same helper. Five counts over detections joined to photos come from a
// table of fragments, and four more follow as separate queries. The first failing statement ends
// the work with its error, so a partly filled result is not returned. Statements that test the
// confidence share one bind list, which makes the order of their placeholders part of the
// contract.
struct CountStatement {
    std::string_view select;
    std::string suffix;
};

Result<std::int64_t> count_of(db::Connection& conn, const std::string& sql,
                              const std::vector<db::Param>& binds) {
    auto rows = conn.execute(sql, binds);
    if (!rows) return std::unexpected(rows.error());
    // A COUNT without GROUP BY yields one row even when nothing matches, so an ordinary zero
    // arrives through the value below, not through this test.
    if (rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

} // namespace

// No transaction is opened here: the statements are sure to see one state of the tables only if
// the caller holds one.
Result<CoreCounts> core_counts(db::Connection& conn, const std::optional<std::string>& catalog,
                               float min_conf) {
    const std::string identified = std::string(IDENTIFIED_CLAUSE);
    // The position in this table is the index into `counts` below, so a new or moved entry also
    // changes the array size, the loop bound and the assignments at the end. A photo with three
    // identified boxes adds 1 to the DISTINCT counts and 3 to COUNT(*). The last entry finds
    // photos with an identified box still unvalidated; its COALESCE keeps boxes whose state is
    // NULL, which NOT IN alone would drop.
    const CountStatement statements[] = {
        {"COUNT(DISTINCT d.image_id)", " AND " + identified},
        {"COUNT(DISTINCT d.image_id)", " AND d.state = 'to_review' AND " + identified},
        {"COUNT(*)", " AND " + identified},
        {"COUNT(*)", " AND d.state IN ('validated','overridden')"},
        {"COUNT(DISTINCT d.image_id)",
         " AND " + identified + " AND COALESCE(d.state, '') NOT IN ('validated','overridden')"},
    };
    // Binds match the placeholders by position: catalog "A" and 0.5 give {"A", 0.5}, and without a
    // catalog both its condition and its bind disappear, leaving {0.5}. The catalog condition must
    // therefore stay in front of the confidence clause in each statement using this list.
    std::vector<db::Param> binds;
    if (catalog) binds.emplace_back(*catalog);
    binds.emplace_back(static_cast<double>(min_conf));
    std::int64_t counts[5] = {};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::string sql = fmt::format(
            "SELECT {} FROM detections d JOIN images i ON d.image_id = i.id WHERE {}{}{}",
            statements[k].select, catalog ? "i.catalog = ? AND " : "", CONFIDENCE_CLAUSE,
            statements[k].suffix);
        auto count = count_of(conn, sql, binds);
        if (!count) return std::unexpected(count.error());
        counts[k] = *count;
    }
    auto photos = catalog
                      ? count_of(conn, "SELECT COUNT(*) FROM images WHERE catalog = ?", {*catalog})
                      : count_of(conn, "SELECT COUNT(*) FROM images", {});
    if (!photos) return std::unexpected(photos.error());
    // Depends on no confidence, so it passes its own binds; the shared list would hold one value
    // too many.
    auto waiting =
        catalog ? count_of(conn,
                           "SELECT COUNT(*) FROM images WHERE catalog = ? AND analyzed_at IS NULL",
                           {*catalog})
                : count_of(conn, "SELECT COUNT(*) FROM images WHERE analyzed_at IS NULL", {});
    if (!waiting) return std::unexpected(waiting.error());
    // Photos whose boxes wait for the species model are neither with nor without animals.
    auto waiting_species = count_of(
        conn,
        fmt::format("SELECT COUNT(*) FROM (SELECT d.image_id FROM detections d JOIN images i ON "
                    "d.image_id = i.id WHERE {}{} GROUP BY d.image_id HAVING COUNT(*) FILTER "
                    "(WHERE {}) > 0 AND COUNT(*) FILTER (WHERE {}) = 0)",
                    catalog ? "i.catalog = ? AND " : "", CONFIDENCE_CLAUSE,
                    collections::waits_for_species("d."), identified),
        binds);
    if (!waiting_species) return std::unexpected(waiting_species.error());
    // Counted directly: a photo named by hand before any detector ran is both with animals and
    // waiting, and must not be taken off twice.
    auto without = count_of(
        conn,
        fmt::format("SELECT COUNT(*) FROM images i WHERE {}i.analyzed_at IS NOT NULL AND NOT "
                    "EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id AND {} AND ({} OR "
                    "{}))",
                    catalog ? "i.catalog = ? AND " : "", CONFIDENCE_CLAUSE, identified,
                    collections::waits_for_species("d.")),
        binds);
    if (!without) return std::unexpected(without.error());

    // These counters do not split the library into separate parts: a single photo named by hand
    // before detection counts both as with animals and as waiting, a sum of 2 for a total of 1.
    CoreCounts out;
    out.photos_with_animals = counts[0];
    out.photos_to_review = counts[1];
    out.counted_detections = counts[2];
    out.validated_detections = counts[3];
    // Photos with animals minus those with a box still unvalidated: 10 and 4 give 6. The two
    // numbers come from separate statements, and the floor of 0 holds if the tables change between
    // them.
    out.validated_photos = std::max<std::int64_t>(counts[0] - counts[4], 0);
    out.total_photos = *photos;
    out.waiting_photos = *waiting;
    out.waiting_species_photos = *waiting_species;
    out.photos_without_animals = *without;
    return out;
}

} // namespace server
