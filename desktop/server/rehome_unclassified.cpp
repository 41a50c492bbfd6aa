/*
 * Moves photos filed under the placeholder catalog to a named one and takes their marks, skips and
 * sessions along. Ids go through in batches, and the related tables are touched only when a batch
 * really moved photos. The shared flag UNCLASSIFIED_MAY_HOLD gates the work: once a count finds no
 * photo under the placeholder, later calls return 0 without a query.
 */
#include "desktop/server/rehome_unclassified.hpp"

#include "core/applog/applog.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/server/identify_session.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <vector>

namespace server {

std::uint64_t rehome_unclassified(db::Connection& conn, std::span<const std::string> lr_ids,
                                  std::string_view catalog) {
    if (catalog.empty() || catalog == UNCLASSIFIED_CATALOG || lr_ids.empty() ||
        !UNCLASSIFIED_MAY_HOLD.load())
        return 0;
    // The placeholder name is our own constant; it is bound like every other value.
    const std::string placeholder(UNCLASSIFIED_CATALOG);
    std::uint64_t moved = 0;
    // 1200 ids make batches of 500, 500 and 200, which bounds the length of each statement's IN
    // list.
    for (std::size_t at = 0; at < lr_ids.size(); at += 500) {
        const auto chunk = lr_ids.subspan(at, std::min<std::size_t>(500, lr_ids.size() - at));
        const std::string list = db::placeholders(chunk.size());
        // The order follows the question marks: new catalog, old catalog, then the ids.
        std::vector<db::Param> params{std::string(catalog), placeholder};
        for (const auto& id : chunk)
            params.emplace_back(id);
        auto updated = conn.execute(
            fmt::format("UPDATE images SET catalog = ? WHERE catalog = ? AND lr_id IN ({})", list),
            params);
        const std::int64_t n = updated ? updated->rows_changed() : 0;
        // A failed update counts as zero rows, so its batch is skipped and the loop goes on.
        if (n <= 0) continue;
        moved += static_cast<std::uint64_t>(n);
        for (std::string_view table : {"keyword_live_marks", "analysis_skips"})
            (void)conn.execute(fmt::format("UPDATE {} SET catalog = ? WHERE catalog = ? AND lr_id "
                                           "IN ({})",
                                           table, list),
                               params);
        // The session statement has one more question mark at its end. It must run after the
        // images update: a session follows only when none of its photos remains under the
        // placeholder, so a partly moved one waits for a later batch or call.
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
    auto left = conn.execute("SELECT COUNT(*) FROM images WHERE catalog = ?", {placeholder});
    // A failed count leaves the flag set, so the next call tries again.
    if (left && left->row_count() > 0 && left->get_int64(0, 0) == 0)
        UNCLASSIFIED_MAY_HOLD.store(false);
    return moved;
}

} // namespace server
