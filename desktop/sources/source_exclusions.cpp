// Reading the excluded sub-folders of a folder source.
#include "desktop/sources/source_exclusions.hpp"

#include "core/db/duckdb_connection.hpp"

namespace server {

// Reads a source's excluded folders from the database; to callers, a failed query looks the same
// as a source without exclusions.
std::vector<std::string> excluded_dirs(db::Connection& conn, std::string_view catalog) {
    std::vector<std::string> dirs;
    auto rows = conn.execute(
        "SELECT DISTINCT rel_dir FROM source_exclusions WHERE catalog = ? ORDER BY rel_dir",
        {catalog});
    if (!rows) return dirs;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto dir = rows->get_text(r, 0);
        // Drops NULL, "" and texts of slashes only, such as "//"; "/a/" is kept unchanged.
        if (!dir || dir->find_first_not_of('/') == std::string::npos) continue;
        dirs.push_back(std::move(*dir));
    }
    return dirs;
}

} // namespace server
