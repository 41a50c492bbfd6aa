// The look-up of a source's `catalogs` row.
#include "core/database/source_row.hpp"

#include "core/db/duckdb_connection.hpp"

namespace database {

bool source_row_present(db::Connection& conn, std::string_view catalog, source::SourceKind kind) {
    // Asked for every photo a scan stores: kept prepared.
    auto rows = conn.execute_kept("SELECT kind FROM catalogs WHERE name = ?", {catalog});
    if (!rows) return true;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (source::from_kind(rows->get_text(r, 0).value_or("")) == kind) return true;
    return false;
}

} // namespace database
