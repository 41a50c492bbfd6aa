// The stored-box cells of a result row.
#include "desktop/ingest/stored_box.hpp"

#include "core/db/duckdb_connection.hpp"

namespace server {

// Reads five adjacent cells from `col` on and builds a box only when all five have values, so a
// NULL width gives nothing, not a zero width.
std::optional<StoredBox> stored_box(const db::QueryResult& rows, std::size_t r, std::size_t col) {
    auto id = rows.get_int64(r, col);
    auto x = rows.get_double(r, col + 1);
    auto y = rows.get_double(r, col + 2);
    auto w = rows.get_double(r, col + 3);
    auto h = rows.get_double(r, col + 4);
    if (!id || !x || !y || !w || !h) return std::nullopt;
    return StoredBox{*id, *x, *y, *w, *h};
}

} // namespace server
