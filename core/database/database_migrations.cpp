// The migration runner: applies the missing scripts in list order and records each in
// `schema_version`, then keeps the parked tables' columns in line and canonicalises exposure texts.
#include "core/database/database_migrations.hpp"

#include "core/db/sql_text.hpp"
#include "core/image_source/exposure_forms.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <utility>

namespace database_migrations {

namespace {

// Brings one DuckDB database up to date in three passes over the same connection: schema scripts,
// then columns their twin tables lack, then a one-time rewrite of exposure texts. `schema_version`
// is the state the first and last pass share: they ask `is_recorded` before working and call
// `record` afterwards, so finished work is skipped at the next start. The column pass keeps no
// record and compares the tables afresh at each call. The later passes work on tables and columns
// that the scripts create, so the order matters.
constexpr std::string_view create_schema_version = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
    version TEXT PRIMARY KEY,
    applied_at TIMESTAMP DEFAULT now()
))sql";

// A failed query is returned as an error and not as false; otherwise a script that is already
// recorded would be run again.
Result<bool> is_recorded(db::Connection& conn, std::string_view name) {
    auto r = conn.execute("SELECT COUNT(*) > 0 FROM schema_version WHERE version = ?", {name});
    if (!r) return std::unexpected(std::move(r.error()));
    return r->row_count() > 0 && r->get_bool(0, 0).value_or(false);
}

// A plain INSERT: `version` is the primary key, so recording a name twice fails. Callers therefore
// ask `is_recorded` first.
Result<void> record(db::Connection& conn, std::string_view name) {
    auto r = conn.execute("INSERT INTO schema_version (version) VALUES (?)", {name});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

/// Applies one script and records it, both in one transaction. DuckDB refuses some batches in a
/// transaction that it accepts statement by statement (an ALTER of a table after rows of it
/// changed in the same transaction fails at commit); such a script runs again statement by
/// statement, which its idempotent form allows, so that no database is stuck on it for good.
Result<void> apply_one(db::Connection& conn, const Migration& m) {
    auto applied = conn.exec("BEGIN TRANSACTION");
    if (!applied) return applied;
    applied = conn.exec(m.sql);
    if (applied) applied = record(conn, m.name);
    // The script and its row become durable together here. The refusal of a batch can also show up
    // only at this point, so a failed COMMIT takes the same fallback as a failed statement.
    if (applied) applied = conn.exec("COMMIT");
    if (applied) return applied;
    (void)conn.exec("ROLLBACK");

    // The ROLLBACK has undone the first attempt, its `schema_version` row included, so the second
    // `record` meets no duplicate key. Without a transaction, a stop between these two lines
    // leaves the script applied but unrecorded, and the next start runs it again.
    if (auto r = conn.exec(m.sql); !r) return r;
    return record(conn, m.name);
}

// `type` holds the type as `information_schema` spells it and goes unquoted into an ALTER TABLE.
struct Column {
    std::string name;
    std::string type;
};

// A table that does not exist yields an empty list, not an error; `sync_parked_columns` relies on
// that to recognise a missing twin.
Result<std::vector<Column>> columns_of(db::Connection& conn, std::string_view table) {
    auto r = conn.execute("SELECT column_name, data_type FROM information_schema.columns "
                          "WHERE table_schema = 'main' AND table_name = ? "
                          "ORDER BY ordinal_position",
                          {table});
    if (!r) return std::unexpected(std::move(r.error()));
    std::vector<Column> out;
    for (std::size_t row = 0; row < r->row_count(); ++row)
        out.push_back({r->get_text(row, 0).value_or(""), r->get_text(row, 1).value_or("")});
    return out;
}


} // namespace

Result<void> apply_scripts(db::Connection& conn, std::span<const Migration> list) {
    if (auto r = conn.exec(create_schema_version); !r) return r;
    for (const Migration& m : list) {
        auto done = is_recorded(conn, m.name);
        if (!done) return std::unexpected(std::move(done.error()));
        // The test is by name, not by highest number: with 001 and 003 recorded, 002 is still
        // applied.
        if (*done) continue;
        if (auto r = apply_one(conn, m); !r)
            return fail(r.error().code, fmt::format("migration {}: {}", m.name, r.error().message));
        (void)conn.exec("CHECKPOINT"); // only shortens the next open's log replay
    }
    return {};
}

Result<void> run_migrations(db::Connection& conn) {
    if (auto r = apply_scripts(conn, migrations()); !r) return r;
    // Runs after the scripts, because a script that adds a column to `images` need not touch the
    // twins: 097 adds `captured_at_manual` to `images` alone, and this step carries it over.
    if (auto r = sync_parked_columns(conn); !r) return r;
    return canonicalize_stored_exposure(conn);
}

Result<void> sync_parked_columns(db::Connection& conn) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> pairs{{
        {"images", "parked_images"},
        {"detections", "parked_detections"},
        {"images", "retired_images"},
        {"detections", "retired_detections"},
    }};
    for (const auto& [source, parked] : pairs) {
        auto parked_columns = columns_of(conn, parked);
        if (!parked_columns) return std::unexpected(std::move(parked_columns.error()));
        if (parked_columns->empty()) continue; // not created yet
        std::set<std::string> present;
        for (const Column& c : *parked_columns) present.insert(c.name);

        auto source_columns = columns_of(conn, source);
        if (!source_columns) return std::unexpected(std::move(source_columns.error()));
        // Added columns land at the end of the twin, so positions can differ from the source. On a
        // new database `retired_images` gets `retired_at` in script 100 and `file_birth_ns` only
        // here, behind it. Rows copied between the tables must name their columns.
        for (const Column& c : *source_columns) {
            if (present.contains(c.name)) continue;
            const std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", parked,
                                                db::quote_identifier(c.name), c.type);
            if (auto r = conn.exec(sql); !r) return r;
        }
    }
    return {};
}

Result<void> canonicalize_stored_exposure(db::Connection& conn) {
    auto done = is_recorded(conn, exposure_repair_name);
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) return {};

    auto tables = conn.query("SELECT table_name FROM information_schema.tables "
                             "WHERE table_schema = 'main' "
                             "AND table_name IN ('images', 'parked_images')");
    if (!tables) return std::unexpected(std::move(tables.error()));

    struct ExposureColumn {
        std::string_view name;
        std::string (*canonical)(std::string_view);
    };
    static constexpr ExposureColumn columns[] = {
        {"aperture", &image_source::canonical_aperture},
        {"shutter_speed", &image_source::canonical_shutter},
    };
    for (std::size_t row = 0; row < tables->row_count(); ++row) {
        // Only our own two table names are ever formatted into the statements.
        const std::string_view table =
            tables->get_text(row, 0).value_or("") == "images" ? "images" : "parked_images";
        for (const ExposureColumn& column : columns) {
            // Working on distinct texts costs at most one UPDATE per spelling: 10,000 photos
            // sharing three spellings need three at most.
            auto values = conn.query(fmt::format(
                "SELECT DISTINCT {0} FROM {1} WHERE {0} IS NOT NULL", column.name, table));
            if (!values) return std::unexpected(std::move(values.error()));
            const std::string update =
                fmt::format("UPDATE {1} SET {0} = ? WHERE {0} = ?", column.name, table);
            for (std::size_t v = 0; v < values->row_count(); ++v) {
                auto stored = values->get_text(v, 0);
                if (!stored) continue;
                std::string canonical = column.canonical(*stored);
                if (canonical == *stored) continue;
                if (auto r = conn.execute(update, {canonical, *stored}); !r)
                    return std::unexpected(std::move(r.error()));
            }
        }
    }
    // Recorded last, since the updates share no transaction: after a failure part-way the next
    // call starts over and skips texts that already equal their canonical form.
    if (auto r = record(conn, exposure_repair_name); !r) return r;
    (void)conn.exec("CHECKPOINT");
    return {};
}

} // namespace database_migrations
