// The one-row read behind the local display builds and the image export.
#include "desktop/thumbnails/display_row.hpp"

#include "core/db/duckdb_connection.hpp"

namespace server {

// Runs one query with the id as a bound parameter and spreads its row over a DisplayRow; the LEFT
// JOIN keeps a photo whose catalog is not listed, with the path absent, and the CASE yields a
// signature only for a 'dxo' frame.
Result<std::optional<DisplayRow>> read_display_row(db::Connection& conn, std::string_view lr_id) {
    auto rows =
        conn.execute("SELECT i.lr_path, i.preview_path, i.preview_orient, c.path, "
                     "CASE WHEN i.frame_basis = 'dxo' THEN i.dxo_preview_sig END "
                     "FROM images i LEFT JOIN catalogs c ON c.name = i.catalog WHERE i.lr_id = ?",
                     {std::string(lr_id)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->row_count() == 0) return std::optional<DisplayRow>{};
    DisplayRow row;
    row.sources.photo_path = rows->get_text(0, 0);
    row.sources.preview_path = rows->get_text(0, 1);
    row.sources.preview_orient = rows->get_text(0, 2);
    row.sources.catalog_path = rows->get_text(0, 3);
    // Only this text is folded to absent here; the others may stay empty, which present_text
    // handles during the build.
    if (row.sources.catalog_path && row.sources.catalog_path->empty())
        row.sources.catalog_path.reset();
    row.dxo_sig = rows->get_text(0, 4);
    return row;
}

} // namespace server
