// The look-up of a source's `catalogs` row.
#include "core/database/source_row.hpp"

#include "core/db/duckdb_connection.hpp"

#include <algorithm>

namespace database {

std::optional<std::vector<SourceRow>> source_rows(db::Connection& conn) {
    // Asked for every photo a scan stores: kept prepared, and without a parameter, which the
    // engine would plan the statement again for at each run.
    auto rows = conn.execute_kept("SELECT name, kind FROM catalogs WHERE name IS NOT NULL");
    if (!rows) return std::nullopt;
    std::vector<SourceRow> out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        out.push_back({rows->get_text(r, 0).value_or(""),
                       source::from_kind(rows->get_text(r, 1).value_or(""))});
    return out;
}

bool source_row_in(std::span<const SourceRow> rows, std::string_view catalog,
                   source::SourceKind kind) {
    return std::any_of(rows.begin(), rows.end(), [&](const SourceRow& row) {
        return row.name == catalog && row.kind == kind;
    });
}

bool source_row_present(db::Connection& conn, std::string_view catalog, source::SourceKind kind) {
    const auto rows = source_rows(conn);
    return !rows || source_row_in(*rows, catalog, kind);
}

} // namespace database
