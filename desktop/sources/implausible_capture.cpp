// The implausible-date queries, over the condition the timeline view shares.
#include "desktop/sources/implausible_capture.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/stats/timeline_value.hpp"

#include <fmt/core.h>

namespace server {

// Both queries paste the shared condition into their text and bind the catalog as a parameter, so
// the count and the listed rows select the same photos. The count covers them all, while the list
// stops at its limit.
std::int64_t implausible_capture_count(db::Connection& conn, std::string_view catalog) {
    auto rows = conn.execute(
        fmt::format("SELECT count(*) FROM images i WHERE i.catalog = ? AND i.captured_at IS NOT "
                    "NULL AND {}",
                    IMPLAUSIBLE_CAPTURE_SQL),
        {std::string(catalog)});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

std::vector<ImplausibleCapture> implausible_capture_rows(db::Connection& conn,
                                                         std::string_view catalog,
                                                         std::int64_t limit) {
    std::vector<ImplausibleCapture> out;
    // Each empty text becomes NULL so that COALESCE moves on: an empty master name with the path
    // "C:\in\a.nef" gives "a.nef", and a path ending in "/" falls through to the id. Ordering by
    // id within one capture time keeps the cut at the limit stable.
    auto rows = conn.execute(
        fmt::format("SELECT i.lr_id, COALESCE(nullif(i.master_name, ''), "
                    "nullif(regexp_extract(COALESCE(i.lr_path, ''), '[^/\\\\]+$'), ''), i.lr_id), "
                    "strftime(i.captured_at, '%Y-%m-%d %H:%M') FROM images i WHERE i.catalog = ? "
                    "AND i.captured_at IS NOT NULL AND {} ORDER BY i.captured_at DESC, i.lr_id "
                    "ASC LIMIT ?",
                    IMPLAUSIBLE_CAPTURE_SQL),
        {std::string(catalog), limit});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        auto file = rows->get_text(r, 1);
        auto at = rows->get_text(r, 2);
        if (lr_id && file && at) out.push_back({std::move(*lr_id), std::move(*file), std::move(*at)});
    }
    return out;
}

} // namespace server
