/*
 * Moves photos from the placeholder catalog to a named one, in chunks of at most 500 ids. Each
 * chunk updates the photo rows first; when at least one changed, its marks, skip records, parked
 * keyword rows and sessions follow. Parked keywords are copied and the old rows then dropped by a
 * rebuild, while the other tables are updated in place. The shared flag `UNCLASSIFIED_MAY_HOLD`
 * lets later calls return at once when the placeholder is empty.
 */
#include "desktop/ingest/rehome_unclassified.hpp"

#include "core/applog/applog.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/keywords/pending_keywords_rebuild.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vector>

namespace server {
namespace {

/// The quoted columns of "pending_keywords" other than id and catalog, joined by ", "; empty
/// when the table cannot be read.
std::string rehome_pending_columns(db::Connection& conn) {
    // Reading the names from the table itself lets the copy carry whatever columns it has; column
    // 1 of the result is the name.
    auto info = conn.query("PRAGMA table_info('pending_keywords')");
    if (!info) return {};
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < info->row_count(); ++i) {
        auto name = info->get_text(i, 1);
        if (!name || *name == "id" || *name == "catalog") continue;
        columns.push_back(db::quote_identifier(*name));
    }
    return fmt::format("{}", fmt::join(columns, ", "));
}

/// Copies the chunk's parked keyword rows to the new catalog (in their order, so they keep
/// their relative replay order), then drops the placeholder's copies through a rebuild. A
/// failed rebuild leaves both copies and says so on stderr.
void rehome_pending_keywords(db::Connection& conn, const std::string& list,
                             const std::vector<db::Param>& params, const std::string& placeholder,
                             std::span<const std::string> chunk) {
    const std::string columns = rehome_pending_columns(conn);
    if (columns.empty()) return;
    // One column list serves both INSERT and SELECT, so values cannot land in the wrong column.
    // Leaving out id means the copies don't reuse the ids of the rows they come from.
    auto copied = conn.execute(
        fmt::format("INSERT INTO pending_keywords ({0}, catalog) SELECT {0}, ? FROM "
                    "pending_keywords WHERE catalog = ? AND lr_id IN ({1}) ORDER BY id",
                    columns, list),
        params);
    // With nothing copied, whether by failure or for want of rows, the rebuild must not run: it
    // would drop rows that have no copy.
    if (!copied || copied->rows_changed() <= 0) return;
    auto rebuilt = rebuild_pending_keywords_keeping(
        conn, PendingKeep::all_but_catalog_photos(placeholder,
                                                  std::vector<std::string>(chunk.begin(), chunk.end())));
    if (!rebuilt)
        std::fputs(fmt::format("[wrenlo] rehome pending keywords: {}\n", rebuilt.error().message)
                       .c_str(),
                   stderr);
}

} // namespace

std::uint64_t rehome_unclassified(db::Connection& conn, std::span<const std::string> lr_ids,
                                  std::string_view catalog) {
    if (catalog.empty() || catalog == UNCLASSIFIED_CATALOG || lr_ids.empty() ||
        !UNCLASSIFIED_MAY_HOLD.load())
        return 0;
    // The placeholder name is our own constant; it is bound like every other value.
    const std::string placeholder(UNCLASSIFIED_CATALOG);
    std::uint64_t moved = 0;
    for (std::size_t at = 0; at < lr_ids.size(); at += 500) {
        const auto chunk = lr_ids.subspan(at, std::min<std::size_t>(500, lr_ids.size() - at));
        if (rehome_chunk_for_tests) rehome_chunk_for_tests(chunk.size());
        const std::string list = db::placeholders(chunk.size());
        // The order is fixed by the statements below: new catalog, placeholder, then the ids.
        std::vector<db::Param> params{std::string(catalog), placeholder};
        for (const auto& id : chunk)
            params.emplace_back(id);
        auto updated = conn.execute(
            fmt::format("UPDATE images SET catalog = ? WHERE catalog = ? AND lr_id IN ({})", list),
            params);
        const std::int64_t n = updated ? updated->rows_changed() : 0;
        // A failed update counts as 0 rows, so the chunk's dependent rows stay with its photos.
        if (n <= 0) continue;
        moved += static_cast<std::uint64_t>(n);
        for (std::string_view table : {"keyword_live_marks", "analysis_skips"})
            (void)conn.execute(fmt::format("UPDATE {} SET catalog = ? WHERE catalog = ? AND lr_id "
                                           "IN ({})",
                                           table, list),
                               params);
        rehome_pending_keywords(conn, list, params, placeholder, chunk);
        // The extra value binds the last `?`, in NOT EXISTS. A session of 600 listed photos stays
        // put after the first 500, as 100 still hold the placeholder, and moves with the second
        // chunk.
        std::vector<db::Param> session_params = params;
        session_params.emplace_back(placeholder);
        (void)conn.execute(
            fmt::format("UPDATE sessions SET catalog = ? WHERE catalog = ? AND id IN (SELECT "
                        "DISTINCT session_id FROM images WHERE lr_id IN ({})) AND NOT EXISTS "
                        "(SELECT 1 FROM images i WHERE i.session_id = sessions.id AND i.catalog = ?)",
                        list),
            session_params);
    }
    if (moved > 0)
        std::fputs(fmt::format("[wrenlo] {} photo(s) moved from « {} » to « {} »\n", moved,
                               placeholder, applog::escape_control(catalog))
                       .c_str(),
                   stderr);
    // Counts the whole table, not just the listed photos. A failed count leaves the flag set, so
    // the next call looks again.
    auto left = conn.execute("SELECT COUNT(*) FROM images WHERE catalog = ?", {placeholder});
    if (left && left->row_count() > 0 && left->get_int64(0, 0) == 0)
        UNCLASSIFIED_MAY_HOLD.store(false);
    return moved;
}

} // namespace server
