// Detections parked across the two transactions of a photo removal, and their return at open.
#include "core/database/parked_detections.hpp"

#include "core/applog/applog.hpp"
#include "core/db/transaction.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace database {

namespace {

// Copies detections into a side table and later settles them: they go back when their photos
// stayed, or are forgotten when the photos are gone. Parking only copies; it deletes nothing from
// `detections`. The park, unpark and forget steps open no transaction of their own, while the
// restore at open runs its own to settle what an interruption left.
bool parked_table_exists(db::Connection& conn) {
    auto r = conn.query("SELECT count(*) FROM duckdb_tables() WHERE schema_name = 'main' AND "
                        "table_name = 'removal_parked_detections' AND NOT temporary");
    // A failed catalog query counts as no table, so the restore then returns 0 instead of an
    // error.
    return r && r->row_count() == 1 && r->get_int64(0, 0).value_or(0) > 0;
}

// `sql` must end where a condition can follow and hold no placeholders of its own, since only
// those of `where` are bound.
Result<void> run_on_detections(db::Connection& conn, std::string sql, const db::SqlCondition& where) {
    auto done = conn.execute(sql + where.sql(), where.params());
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

} // namespace

Result<void> park_detections(db::Connection& conn, const db::SqlCondition& where) {
    // The copy takes columns but no constraints, so the table itself does not refuse an id parked
    // twice.
    if (auto made = conn.exec("CREATE TABLE IF NOT EXISTS removal_parked_detections AS SELECT * FROM "
                              "detections WITH NO DATA");
        !made)
        return made;
    return run_on_detections(conn, "INSERT INTO removal_parked_detections BY NAME SELECT * FROM detections WHERE ",
               where);
}

Result<void> unpark_detections(db::Connection& conn, const db::SqlCondition& where) {
    // Insert comes before delete. With 7 and 8 parked and 8 already in `detections`, only 7 is
    // inserted, yet both are forgotten.
    if (auto back = run_on_detections(conn,
                        "INSERT INTO detections BY NAME SELECT * FROM removal_parked_detections WHERE "
                        "id NOT IN (SELECT id FROM detections) AND ",
                        where);
        !back)
        return back;
    return forget_parked_detections(conn, where);
}

Result<void> forget_parked_detections(db::Connection& conn, const db::SqlCondition& where) {
    return run_on_detections(conn, "DELETE FROM removal_parked_detections WHERE ", where);
}

Result<std::uint64_t> restore_parked_detections(db::Connection& conn) {
    if (!parked_table_exists(conn)) return 0;
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // Parked rows whose photo is gone are not inserted and vanish with the table. Insert and drop
    // share one transaction, so no row to be restored can be lost between them.
    auto back = tx->execute("INSERT INTO detections BY NAME SELECT * FROM removal_parked_detections WHERE "
                            "image_id IN (SELECT id FROM images) AND id NOT IN (SELECT id FROM "
                            "detections)");
    if (!back) return std::unexpected(std::move(back.error()));
    if (auto dropped = tx->exec("DROP TABLE removal_parked_detections"); !dropped)
        return std::unexpected(std::move(dropped.error()));
    if (auto committed = tx->commit(); !committed)
        return std::unexpected(std::move(committed.error()));
    // Without the clamp, a count of -1 would turn into a huge unsigned number.
    const auto restored = std::uint64_t(std::max<std::int64_t>(0, back->rows_changed()));
    // Logged only after the commit, so the message speaks of rows really stored.
    if (restored > 0)
        applog::durable(fmt::format(
            "a photo removal was interrupted; {} detections of its photos were put back",
            restored));
    return restored;
}

} // namespace database
