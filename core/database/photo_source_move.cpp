// Moving a folder photo's rows to another folder source.
#include "core/database/photo_source_move.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"

#include <string>
#include <vector>

namespace database {

// Each table gets the same statement and bound values. The first failure ends the loop, so undoing
// the tables already changed is left to the caller's transaction.
Result<void> move_rows_to_source(db::Transaction& tx, std::span<const db::Param> lr_ids,
                                 std::string_view catalog) {
    // An empty list, which `restore_run` passes when no photo changes source, would leave nothing
    // between the parentheses of `IN (...)`; it succeeds without a statement.
    if (lr_ids.empty()) return {};
    // The source comes first because its `?` in SET precedes the IN list: two photos bind as
    // source, first id, second id.
    std::vector<db::Param> params{catalog};
    params.insert(params.end(), lr_ids.begin(), lr_ids.end());
    const std::string in = db::placeholders(lr_ids.size());
    for (const char* table : {"pending_keywords", "keyword_live_marks", "analysis_skips",
                              "stem_rejects", "pending_thumbnails"})
        if (auto done = tx.execute(std::string("UPDATE ") + table + " SET catalog = ? WHERE lr_id IN (" +
                                       in + ")",
                                   params);
            !done)
            return std::unexpected(done.error());
    return {};
}

Result<std::optional<std::int64_t>> move_gone_photo(db::Connection& conn, std::string_view from,
                                                    std::string_view to, const ReturnedFile& file,
                                                    std::optional<std::string_view> at_path) {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // No RETURNING: the engine would then rewrite the row, which the photo's boxes forbid.
    auto found = at_path ? tx->execute("SELECT id FROM images WHERE lr_id = ? AND catalog = ? AND "
                                       "lr_path = ?",
                                       {file.lr_id, from, *at_path})
                         : tx->execute("SELECT id FROM images WHERE lr_id = ? AND catalog = ?",
                                       {file.lr_id, from});
    if (!found) return std::unexpected(found.error());
    // Not finding the photo is a normal answer, kept apart from an error; no write has been made
    // yet, so there is nothing to commit.
    if (found->row_count() == 0) return std::optional<std::int64_t>{};
    const std::optional<std::int64_t> id = found->get_int64(0, 0);
    // Matched by image id, since the source and path used for the lookup change here. A missing
    // digest or mount top keeps the stored value, but a missing birth time is written as NULL, so
    // that the old file's does not stay beside the new `file_ino`.
    if (auto moved = tx->execute(
            "UPDATE images SET catalog = ?, lr_path = ?, rel_dir = ?, file_mtime = ?, file_size = "
            "?, file_ino = ?, file_birth_ns = ?, file_digest = COALESCE(?, file_digest), "
            "file_mount_top = COALESCE(?, file_mount_top) WHERE id = ?",
            {to, file.path, file.rel_dir, file.mtime, file.size, file.ino,
             file.birth_ns ? db::Param(*file.birth_ns) : db::Param(nullptr),
             file.digest ? db::Param(*file.digest) : db::Param(nullptr),
             file.mount_top.empty() ? db::Param(nullptr) : db::Param(file.mount_top), *id});
        !moved)
        return std::unexpected(moved.error());
    const db::Param lr_id(file.lr_id);
    // Within one source there is no name to change, so the other tables are left untouched.
    if (from != to)
        if (auto done = move_rows_to_source(*tx, std::span(&lr_id, 1), to); !done)
            return std::unexpected(done.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return id;
}

} // namespace database
