// The owners of DuckDB's C handles, shared by the core/db sources that call the C interface
// directly. Internal to core/db: nothing outside it includes this header.
#pragma once

#include <duckdb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace db {

/// Data kept in memory for every connection of a database (`Connection::kept_data`).
struct KeptData {
    std::uint64_t generation = 0; ///< bumped by every forget
    std::shared_ptr<const void> value;
    std::type_index type = typeid(void);
};

struct DatabaseHandle {
    duckdb_database db = nullptr;
    std::mutex kept_mutex;
    std::map<std::string, KeptData, std::less<>> kept;
    ~DatabaseHandle() {
        if (db) duckdb_close(&db);
    }
};

struct ConnectionHandle {
    duckdb_connection conn = nullptr;
    std::shared_ptr<DatabaseHandle> database; // keeps the database open while connected
    /// Statements prepared once and kept by their text (`Connection::execute_kept`).
    std::unordered_map<std::string, duckdb_prepared_statement> kept;
    ~ConnectionHandle() {
        for (auto& [text, stmt] : kept) duckdb_destroy_prepare(&stmt);
        if (conn) duckdb_disconnect(&conn);
    }
};

struct StatementHandle {
    duckdb_prepared_statement stmt = nullptr;
    std::shared_ptr<ConnectionHandle> connection;
    ~StatementHandle() {
        if (stmt) duckdb_destroy_prepare(&stmt);
    }
};

} // namespace db
