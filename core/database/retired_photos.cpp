// Keeping retired folder photos aside and bringing them back: copies by column name, so every
// column travels and the twins only need the columns the migrations give them.
#include "core/database/retired_photos.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"

#include <algorithm>

namespace database {
namespace {

constexpr std::size_t kRetiredRun = 500;

std::vector<db::Param> retired_params(std::span<const std::string> ids) {
    return std::vector<db::Param>(ids.begin(), ids.end());
}

Result<void> retired_fail(const Error& error, std::string_view step) {
    return fail(error.code, std::string(step) + ": " + error.message);
}

} // namespace

Result<void> keep_retired(db::Connection& conn, std::span<const std::string> ids, std::int64_t now) {
    for (std::size_t at = 0; at < ids.size(); at += kRetiredRun) {
        const auto run = ids.subspan(at, std::min(kRetiredRun, ids.size() - at));
        const std::string in = db::placeholders(run.size());
        const std::vector<db::Param> params = retired_params(run);
        std::vector<db::Param> stamped{now};
        stamped.insert(stamped.end(), params.begin(), params.end());
        auto tx = db::Transaction::begin(conn);
        if (!tx) return std::unexpected(tx.error());
        const std::pair<std::string, const std::vector<db::Param>*> statements[] = {
            {"DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM retired_images "
             "WHERE lr_id IN (" + in + "))",
             &params},
            {"DELETE FROM retired_images WHERE lr_id IN (" + in + ")", &params},
            {"INSERT INTO retired_detections BY NAME SELECT * FROM detections WHERE image_id IN "
             "(SELECT id FROM images WHERE lr_id IN (" + in + "))",
             &params},
            {"INSERT INTO retired_images BY NAME SELECT *, ? AS retired_at FROM images WHERE "
             "lr_id IN (" + in + ")",
             &stamped},
        };
        for (const auto& [sql, bound] : statements)
            if (auto done = tx->execute(sql, *bound); !done)
                return retired_fail(done.error(), "keep retired");
        if (auto committed = tx->commit(); !committed)
            return retired_fail(committed.error(), "keep retired");
    }
    return {};
}

void unkeep_retired(db::Connection& conn, std::span<const std::string> ids) {
    for (std::size_t at = 0; at < ids.size(); at += kRetiredRun) {
        const auto run = ids.subspan(at, std::min(kRetiredRun, ids.size() - at));
        const std::string in = db::placeholders(run.size());
        const std::vector<db::Param> params = retired_params(run);
        (void)conn.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                           "retired_images WHERE lr_id IN (" + in + ") AND lr_id IN (SELECT "
                           "lr_id FROM images WHERE lr_id IS NOT NULL))",
                           params);
        (void)conn.execute("DELETE FROM retired_images WHERE lr_id IN (" + in + ") AND lr_id IN "
                           "(SELECT lr_id FROM images WHERE lr_id IS NOT NULL)",
                           params);
    }
}

Result<std::uint64_t> purge_retired(db::Connection& conn, std::string_view catalog,
                                    std::int64_t now) {
    const std::string gone = "catalog = ? AND (COALESCE(retired_at, 0) <= ? OR lr_id IN (SELECT "
                             "lr_id FROM images WHERE lr_id IS NOT NULL))";
    const std::vector<db::Param> params{catalog, now - retired_keep_seconds};
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto done = tx->execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                                "retired_images WHERE " + gone + ")",
                                params);
        !done)
        return std::unexpected(done.error());
    auto photos = tx->execute("DELETE FROM retired_images WHERE " + gone, params);
    if (!photos) return std::unexpected(photos.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return std::uint64_t(std::max<std::int64_t>(0, photos->rows_changed()));
}

std::vector<RetiredRow> retired_rows(db::Connection& conn, std::string_view catalog) {
    std::vector<RetiredRow> out;
    auto rows = conn.execute("SELECT lr_id, COALESCE(lr_path, ''), COALESCE(file_mtime, 0), "
                             "COALESCE(file_size, 0), COALESCE(file_ino, 0), file_birth_ns FROM "
                             "retired_images "
                             "WHERE catalog = ? AND lr_id IS NOT NULL",
                             {catalog});
    if (!rows) return out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        RetiredRow& row = out.emplace_back();
        row.lr_id = rows->get_text(r, 0).value_or("");
        row.path = rows->get_text(r, 1).value_or("");
        row.mtime = rows->get_int64(r, 2).value_or(0);
        row.size = std::uint64_t(rows->get_int64(r, 3).value_or(0));
        row.ino = std::uint64_t(rows->get_int64(r, 4).value_or(0));
        row.birth_ns = rows->get_int64(r, 5);
    }
    return out;
}

std::optional<std::string> retired_with_digest(db::Connection& conn, std::string_view catalog,
                                               std::string_view digest) {
    // Asked for every photo a scan ingests: kept prepared.
    auto rows = conn.execute_kept("SELECT lr_id FROM retired_images WHERE catalog = ? AND "
                                  "file_digest = ? AND lr_id IS NOT NULL ORDER BY retired_at DESC "
                                  "LIMIT 1",
                                  {catalog, digest});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

Result<std::vector<std::int64_t>> restore_retired(db::Connection& conn, std::string_view catalog,
                                                  std::span<const ReturnedFile> files) {
    std::vector<std::int64_t> back;
    if (files.empty()) return back;
    const std::string live = "lr_id NOT IN (SELECT lr_id FROM images WHERE lr_id IS NOT NULL)";
    // A session or trip removed while the photo was away is cleared.
    const std::string session =
        "CASE WHEN session_id IN (SELECT id FROM sessions) THEN session_id END AS session_id";
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    for (const ReturnedFile& file : files) {
        const std::vector<db::Param> key{catalog, file.lr_id};
        auto ids = tx->execute("SELECT id FROM retired_images WHERE catalog = ? AND lr_id = ? AND " +
                                   live,
                               key);
        if (!ids) return std::unexpected(ids.error());
        std::optional<std::int64_t> id;
        if (ids->row_count() > 0) id = ids->get_int64(0, 0);
        if (id) {
            const std::vector<db::Param> row{file.path, file.rel_dir, file.mtime,
                                             file.size, file.ino,     file.birth_ns,
                                             file.digest ? db::Param(*file.digest) : db::Param(nullptr),
                                             catalog,   file.lr_id};
            if (auto done = tx->execute(
                    "INSERT INTO images BY NAME SELECT * EXCLUDE (retired_at) REPLACE (? AS "
                    "lr_path, ? AS rel_dir, ? AS file_mtime, ? AS file_size, ? AS file_ino, ? AS file_birth_ns, "
                    "COALESCE(?, file_digest) AS file_digest, " + session + ", CASE WHEN trip_id "
                    "IN (SELECT id FROM trips) THEN trip_id END AS trip_id) FROM retired_images "
                    "WHERE catalog = ? AND lr_id = ? AND " + live,
                    row);
                !done)
                return std::unexpected(done.error());
            if (auto done = tx->execute(
                    "INSERT INTO detections BY NAME SELECT * REPLACE (" + session + ") FROM "
                    "retired_detections WHERE image_id = ? AND id NOT IN (SELECT id FROM "
                    "detections)",
                    {*id});
                !done)
                return std::unexpected(done.error());
            back.push_back(*id);
        }
        if (auto done = tx->execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id "
                                    "FROM retired_images WHERE catalog = ? AND lr_id = ?)",
                                    key);
            !done)
            return std::unexpected(done.error());
        if (auto done = tx->execute("DELETE FROM retired_images WHERE catalog = ? AND lr_id = ?", key);
            !done)
            return std::unexpected(done.error());
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return back;
}

Result<void> forget_retired_source(db::Connection& conn, std::string_view catalog) {
    if (auto done = conn.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                                 "retired_images WHERE catalog = ?)",
                                 {catalog});
        !done)
        return retired_fail(done.error(), "retired_detections");
    if (auto done = conn.execute("DELETE FROM retired_images WHERE catalog = ?", {catalog}); !done)
        return retired_fail(done.error(), "retired_images");
    return {};
}

Result<void> forget_retired_session(db::Connection& conn, std::int64_t session_id) {
    if (auto done = conn.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                                 "retired_images WHERE session_id = ?)",
                                 {session_id});
        !done)
        return retired_fail(done.error(), "retired_detections");
    if (auto done = conn.execute("DELETE FROM retired_images WHERE session_id = ?", {session_id});
        !done)
        return retired_fail(done.error(), "retired_images");
    return {};
}

} // namespace database
