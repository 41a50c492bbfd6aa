// The thumbnails owed to photos brought back.
#include "core/database/pending_thumbnails.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"

#include <unordered_map>

namespace database {

// Lists the photos of a catalog that still wait for a thumbnail and, once the caller has dealt
// with them, strikes them off. An entry stays in `pending_thumbnails` until it is settled, so
// unfinished work is listed again at the next read. The read turns a database error into an empty
// list, whereas settling returns it.
std::vector<OwedThumbnail> owed_thumbnails(db::Connection& conn, std::string_view catalog) {
    std::vector<OwedThumbnail> out;
    // Read at every scan: the record alone first, the photos only when something is owed.
    auto owed = conn.execute_kept("SELECT lr_id FROM pending_thumbnails WHERE catalog = ?",
                                  {catalog});
    if (!owed || owed->row_count() == 0) return out;
    std::vector<db::Param> ids;
    for (std::size_t r = 0; r < owed->row_count(); ++r) {
        // The path starts empty and stays so when `images` has no row for the id or no path, so
        // callers must expect entries without one.
        out.push_back({owed->get_text(r, 0).value_or(""), ""});
        ids.emplace_back(out.back().lr_id);
    }
    auto paths = conn.execute("SELECT lr_id, COALESCE(lr_path, '') FROM images WHERE lr_id IN (" +
                                  db::placeholders(ids.size()) + ")",
                              ids);
    // Returns nothing rather than `out`, whose empty paths would look like photos without a path.
    if (!paths) return {};
    // The query promises no row order, so paths are matched by id and not by position.
    std::unordered_map<std::string, std::string> by_id;
    for (std::size_t r = 0; r < paths->row_count(); ++r)
        by_id.emplace(paths->get_text(r, 0).value_or(""), paths->get_text(r, 1).value_or(""));
    for (OwedThumbnail& photo : out)
        if (const auto found = by_id.find(photo.lr_id); found != by_id.end())
            photo.path = found->second;
    return out;
}

Result<void> settle_thumbnails(db::Connection& conn, std::span<const std::string> made,
                               std::span<const std::string> settled, std::int64_t version) {
    if (made.empty() && settled.empty()) return {};
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // With only settled ids the update is skipped, as its list would be empty.
    if (!made.empty()) {
        // The version goes first because its placeholder precedes the list: two made ids give
        // three parameters, version, first id, second id.
        std::vector<db::Param> params{version};
        params.insert(params.end(), made.begin(), made.end());
        if (auto done = tx->execute("UPDATE images SET thumb_version = ?, display_version = 0, "
                                    "preview_path = NULL, preview_orient = NULL WHERE lr_id IN (" +
                                        db::placeholders(made.size()) + ")",
                                    params);
            !done)
            return std::unexpected(done.error());
    }
    // Both lists leave the record, but only made ids touch `images`: with A made and B settled, A
    // is updated and both are deleted.
    std::vector<db::Param> ids(made.begin(), made.end());
    ids.insert(ids.end(), settled.begin(), settled.end());
    if (auto done = tx->execute("DELETE FROM pending_thumbnails WHERE lr_id IN (" +
                                    db::placeholders(ids.size()) + ")",
                                ids);
        !done)
        return std::unexpected(done.error());
    // Update and delete take effect together, so no photo gets the new version while still listed
    // as owed.
    return tx->commit();
}

} // namespace database
