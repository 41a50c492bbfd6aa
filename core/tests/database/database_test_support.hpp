// Helpers for the database tests: open a database in a temp folder or in memory (empty or
// migrated), and dump its schema as text.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace database_test {

/// An open database and its connection; the connection keeps the database alive.
struct OpenDb {
    db::Database database;
    db::Connection conn;
};

/// Opens `path` with the settings of a tiny database (one thread).
inline OpenDb open_db(const std::filesystem::path& path, bool read_only = false) {
    db::OpenOptions options = testing_support::small_db_options();
    options.read_only = read_only;
    auto database = db::Database::open(path, options);
    EXPECT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    EXPECT_TRUE(conn) << conn.error().message;
    return {std::move(*database), std::move(*conn)};
}

/// A private, empty in-memory database with the settings of a tiny database.
inline OpenDb open_memory_db() {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    EXPECT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    EXPECT_TRUE(conn) << conn.error().message;
    return {std::move(*database), std::move(*conn)};
}

/// A private in-memory database holding the migrated schema and rows, copied from the migrated
/// template (the migration tests run the migrations themselves on `open_memory_db`).
inline OpenDb open_migrated_memory_db() {
    auto database = testing_support::open_migrated_memory();
    EXPECT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    EXPECT_TRUE(conn) << conn.error().message;
    return {std::move(*database), std::move(*conn)};
}

/// Runs a query and returns its single value as text ("NULL" for SQL NULL).
inline std::string scalar(db::Connection& conn, const std::string& sql) {
    auto r = conn.query(sql);
    EXPECT_TRUE(r) << sql << ": " << r.error().message;
    if (!r || r->row_count() == 0) return "<no row>";
    if (r->is_null(0, 0)) return "NULL";
    if (auto text = r->get_text(0, 0)) return *text;
    if (auto b = std::get_if<bool>(&r->at(0, 0))) return *b ? "true" : "false";
    if (auto i = r->get_int64(0, 0)) return std::to_string(*i);
    if (auto d = r->get_double(0, 0)) return std::to_string(*d);
    return "<other>";
}

/// Every sequence, table (columns in order with type, nullability and default, then its key,
/// unique and foreign-key constraints) and index of the main schema, one per line, sorted by name.
inline std::string schema_dump(db::Connection& conn) {
    std::string out;
    auto rows = [&](const std::string& sql) {
        auto r = conn.query(sql);
        EXPECT_TRUE(r) << sql << ": " << r.error().message;
        return r ? std::move(*r) : db::QueryResult{};
    };
    auto text = [](const db::QueryResult& r, std::size_t row, std::size_t col) {
        return r.get_text(row, col).value_or("NULL");
    };

    auto sequences = rows("SELECT sequence_name, start_value::VARCHAR FROM duckdb_sequences() "
                          "WHERE schema_name = 'main' ORDER BY sequence_name");
    for (std::size_t i = 0; i < sequences.row_count(); ++i)
        out += "sequence " + text(sequences, i, 0) + " start " + text(sequences, i, 1) + "\n";

    auto tables = rows("SELECT table_name FROM information_schema.tables "
                       "WHERE table_schema = 'main' ORDER BY table_name");
    for (std::size_t t = 0; t < tables.row_count(); ++t) {
        const std::string table = text(tables, t, 0);
        out += "table " + table + "\n";
        auto columns = rows("SELECT column_name, data_type, is_nullable, column_default "
                            "FROM information_schema.columns WHERE table_schema = 'main' "
                            "AND table_name = '" + table + "' ORDER BY ordinal_position");
        for (std::size_t c = 0; c < columns.row_count(); ++c) {
            out += "  " + text(columns, c, 0) + " " + text(columns, c, 1);
            if (text(columns, c, 2) == "NO") out += " NOT NULL";
            if (!columns.is_null(c, 3)) out += " DEFAULT " + text(columns, c, 3);
            out += "\n";
        }
        auto constraints = rows("SELECT constraint_text FROM duckdb_constraints() "
                                "WHERE schema_name = 'main' AND table_name = '" + table + "' "
                                "AND constraint_type <> 'NOT NULL' ORDER BY constraint_text");
        for (std::size_t c = 0; c < constraints.row_count(); ++c)
            out += "  constraint " + text(constraints, c, 0) + "\n";
    }

    auto indexes = rows("SELECT index_name, table_name, expressions FROM duckdb_indexes() "
                        "WHERE schema_name = 'main' ORDER BY index_name");
    for (std::size_t i = 0; i < indexes.row_count(); ++i)
        out += "index " + text(indexes, i, 0) + " on " + text(indexes, i, 1) + " " +
               text(indexes, i, 2) + "\n";
    return out;
}

} // namespace database_test
