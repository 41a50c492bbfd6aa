// Capture-date corrections: each change is one SET clause and a condition on the photos it
// concerns, run over the ids 500 at a time.
#include "core/capture_date/date_change.hpp"

#include "core/capture_date/date_snapshot.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"

#include <algorithm>
#include <cstdlib>

namespace capture_date {
namespace {

/// Stores the source's date only at the first correction of a photo.
constexpr std::string_view keep_source_date =
    "captured_at_original = CASE WHEN COALESCE(captured_at_manual, FALSE) THEN "
    "captured_at_original ELSE captured_at END";

/// The SET clause, its bound values (before the ids) and the photos it concerns.
struct ChangeSql {
    // The placeholders in `set` must match `values` in number and order. `only` is a view, so it
    // must point at text that outlives this struct, as the literals below do; it begins with "
    // AND" because it is appended to a WHERE condition.
    std::string set;
    std::vector<db::Param> values;
    std::string_view only;
};

Result<ChangeSql> change_sql(db::Connection& conn, const DateChange& change) {
    if (const auto* set = std::get_if<SetDate>(&change)) {
        // Checked ahead of any write, so the strict CAST in the SET clause does not meet text that
        // failed TRY_CAST. Both use the same trimmed text.
        if (!is_valid_date(conn, set->date)) return fail(Errc::invalid_argument, "invalid_date");
        return ChangeSql{std::string(keep_source_date) +
                             ", captured_at = CAST(? AS TIMESTAMP), captured_at_manual = TRUE",
                         {std::string(common::trim_ascii(set->date))},
                         ""};
    }
    if (const auto* shift = std::get_if<ShiftSeconds>(&change)) {
        // Compared without negating, so the smallest 64-bit value cannot overflow.
        if (shift->seconds == 0 || shift->seconds > max_shift_seconds ||
            shift->seconds < -max_shift_seconds)
            return fail(Errc::invalid_argument, "invalid_shift");
        // An UPDATE computes its right-hand sides from the old row, so the source date is saved
        // before the shift. Shifting 10:00 by 3600 twice gives 11:00, then 12:00, while the stored
        // original stays 10:00.
        return ChangeSql{std::string(keep_source_date) +
                             ", captured_at = captured_at + to_seconds(CAST(? AS BIGINT)), "
                             "captured_at_manual = TRUE",
                         {shift->seconds},
                         " AND captured_at IS NOT NULL"};
    }
    // Whatever is neither of the two cases above is handled as a revert, so a new alternative of
    // DateChange needs its own branch before this one.
    return ChangeSql{"captured_at = captured_at_original, captured_at_original = NULL, "
                     "captured_at_manual = FALSE",
                     {},
                     " AND COALESCE(captured_at_manual, FALSE)"};
}

} // namespace

bool is_valid_date(db::Connection& conn, std::string_view text) {
    const std::string_view trimmed = common::trim_ascii(text);
    if (trimmed.empty()) return false;
    // TRY_CAST turns unreadable text into NULL instead of a query error, so such text gives a
    // plain false.
    auto rows = conn.execute("SELECT TRY_CAST(? AS TIMESTAMP) IS NOT NULL", {trimmed});
    return rows && rows->row_count() == 1 && rows->get_bool(0, 0).value_or(false);
}

Result<std::vector<std::string>> apply(db::Connection& conn, std::span<const std::string> lr_ids,
                                       const DateChange& change) {
    auto sql = change_sql(conn, change);
    if (!sql) return std::unexpected(sql.error());
    std::vector<std::string> changed;
    // 1,200 ids are handled as 500, 500 and 200.
    for (std::size_t start = 0; start < lr_ids.size(); start += chunk_size) {
        const auto chunk = lr_ids.subspan(start, std::min(chunk_size, lr_ids.size() - start));
        // Selects the ids meeting the condition before the UPDATE, which can make the condition
        // false: a reverted photo no longer counts as corrected.
        auto rows = conn.execute("SELECT lr_id FROM images WHERE lr_id IN (" +
                                     db::placeholders(chunk.size()) + ")" + std::string(sql->only),
                                 std::vector<db::Param>(chunk.begin(), chunk.end()));
        if (!rows) return std::unexpected(rows.error());
        std::vector<std::string> touched;
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_text(r, 0)) touched.push_back(std::move(*id));
        if (touched.empty()) continue;
        // The SET placeholders stand before those of the IN list, so the change's values are bound
        // ahead of the ids.
        std::vector<db::Param> params = sql->values;
        params.insert(params.end(), touched.begin(), touched.end());
        auto done = conn.execute("UPDATE images SET " + sql->set + " WHERE lr_id IN (" +
                                     db::placeholders(touched.size()) + ")" +
                                     std::string(sql->only),
                                 params);
        if (!done) return std::unexpected(done.error());
        // The ids are moved out only after the UPDATE that binds them has succeeded, so a failed
        // chunk adds nothing to the result.
        changed.insert(changed.end(), std::make_move_iterator(touched.begin()),
                       std::make_move_iterator(touched.end()));
    }
    return changed;
}

} // namespace capture_date
