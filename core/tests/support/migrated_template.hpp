// Migrated databases for tests, copied from one migrated template that the build makes once
// (test-fixtures/ of the build), or this process when the build did not; never migrated per
// fixture.
#pragma once

#include "core/common/result.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/small_db.hpp"
#include "core/tests/support/test_support.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace testing_support {

/// Writes a migrated, checkpointed, empty database to `path` (through "<path>.partial" and a
/// rename, replacing a file there). Fails with the database or file error.
inline Result<void> write_migrated_template(const std::filesystem::path& path) {
    auto partial = path;
    partial += ".partial";
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    std::filesystem::remove(partial.string() + ".wal", ec);
    {
        auto database = db::Database::open(partial, small_db_options());
        if (!database) return std::unexpected(database.error());
        auto conn = db::Connection::connect(*database);
        if (!conn) return std::unexpected(conn.error());
        if (auto done = database_migrations::run_migrations(*conn); !done) return done;
        if (auto done = conn->exec("CHECKPOINT"); !done) return done;
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) return fail(Errc::io, "cannot rename " + partial.string() + ": " + ec.message());
    return {};
}

/// The migrated template: the build's copy, or one made once in this process (in a temporary
/// folder) when the build's is missing. Empty when it cannot be made (the copies then fail).
inline std::filesystem::path migrated_template() {
    static std::mutex mutex;
    static std::filesystem::path made;
    std::lock_guard lock(mutex);
    if (!made.empty()) return made;
    std::error_code ec;
    const auto built = build_fixture_dir() / "migrated.duckdb";
    if (std::filesystem::is_regular_file(built, ec)) return made = built;
    static TempDir own;
    if (write_migrated_template(own / "migrated.duckdb")) made = own / "migrated.duckdb";
    return made;
}

namespace detail {

// Copies the template's tables, indexes and rows into the main database of `conn`. They are
// created in this session, as the migrations would have created them: DuckDB 1.4 aborts when
// a transaction re-creates an index of a table whose indexes it only loaded from the file.
inline Result<void> copy_template_into(db::Connection& conn, const std::filesystem::path& source) {
    auto name = conn.query("SELECT current_database()");
    if (!name) return std::unexpected(name.error());
    std::string quoted;
    for (char c : source.string())
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return conn.exec("ATTACH '" + quoted + "' AS wrenlo_template (READ_ONLY); " +
                     "COPY FROM DATABASE wrenlo_template TO \"" +
                     name->get_text(0, 0).value_or("memory") + "\"; DETACH wrenlo_template");
}

} // namespace detail

/// How `open_migrated_copy` makes the file.
enum class CopyMode {
    /// A byte copy of the checkpointed template: the cheapest, and what the program's own
    /// database is after a restart (its indexes loaded from the file).
    file,
    /// The template's tables, indexes and rows created again in this session, then a
    /// checkpoint: a database as it is in the session that migrated it.
    fresh_indexes,
};

/// A new database file at `path` (replacing one there) holding the migrated template's tables
/// and rows, checkpointed as the migrations leave it, opened with the small settings. Fails with
/// the database or file error.
inline Result<db::Database> open_migrated_copy(const std::filesystem::path& path,
                                               CopyMode mode = CopyMode::file) {
    const auto source = migrated_template();
    if (source.empty()) return fail(Errc::database, "no migrated template could be made");
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path.string() + ".wal", ec);
    if (mode == CopyMode::file) {
        std::filesystem::copy_file(source, path, ec);
        if (ec)
            return fail(Errc::io, "cannot copy " + source.string() + " to " + path.string() +
                                      ": " + ec.message());
        // A template the build left read-only still gives a writable copy.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        return db::Database::open(path, small_db_options());
    }
    auto database = db::Database::open(path, small_db_options());
    if (!database) return database;
    auto conn = db::Connection::connect(*database);
    if (!conn) return std::unexpected(conn.error());
    if (auto copied = detail::copy_template_into(*conn, source); !copied)
        return std::unexpected(copied.error());
    if (auto done = conn->exec("CHECKPOINT"); !done) return std::unexpected(done.error());
    return database;
}

/// A private in-memory database with the migrated template's tables and rows, opened with the
/// small settings. Fails with the database error.
inline Result<db::Database> open_migrated_memory() {
    const auto source = migrated_template();
    if (source.empty()) return fail(Errc::database, "no migrated template could be made");
    auto database = db::Database::open_memory(small_db_options());
    if (!database) return database;
    auto conn = db::Connection::connect(*database);
    if (!conn) return std::unexpected(conn.error());
    if (auto copied = detail::copy_template_into(*conn, source); !copied)
        return std::unexpected(copied.error());
    return database;
}

/// A connection to a new `open_migrated_memory` database (which it keeps alive). Fails with the
/// database error.
inline Result<db::Connection> connect_migrated_memory() {
    auto database = open_migrated_memory();
    if (!database) return std::unexpected(database.error());
    return db::Connection::connect(*database);
}

} // namespace testing_support
