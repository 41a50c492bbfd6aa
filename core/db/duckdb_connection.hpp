// RAII owners over DuckDB's C interface: database, connection, prepared statement, result.
// Only core/db/*.cpp includes duckdb.h; everyone else sees these plain types.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace db {

struct Blob {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
};

/// One cell of a result, or one bound parameter. monostate is SQL NULL.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, Blob>;

/// A bound parameter; built implicitly from the usual C++ types (std::nullopt binds NULL).
struct Param {
    Value value;
    Param(std::nullptr_t) {}
    Param(std::nullopt_t) {}
    Param(bool v) : value(v) {}
    Param(int v) : value(std::int64_t{v}) {}
    Param(long v) : value(std::int64_t{v}) {}
    Param(long long v) : value(std::int64_t{v}) {}
    Param(unsigned v) : value(std::int64_t{v}) {}
    Param(unsigned long v) : value(static_cast<std::int64_t>(v)) {}
    Param(unsigned long long v) : value(static_cast<std::int64_t>(v)) {}
    Param(double v) : value(v) {}
    Param(const char* v) : value(std::string(v)) {}
    Param(std::string_view v) : value(std::string(v)) {}
    Param(std::string v) : value(std::move(v)) {}
    Param(Blob v) : value(std::move(v)) {}
    template <class T>
    Param(const std::optional<T>& v) {
        if (v) value = Param(*v).value;
    }
};

/// DuckDB configuration options set before opening ("threads", "memory_limit" ...).
using EngineConfig = std::vector<std::pair<std::string, std::string>>;

struct OpenOptions {
    bool read_only = false;
    /// Extra engine options; none keeps DuckDB's defaults.
    EngineConfig config;
};

struct DatabaseHandle;
struct ConnectionHandle;
struct StatementHandle;

/// A fully materialised query result. Column and row indexes are 0-based.
class QueryResult {
public:
    std::size_t row_count() const { return rows_.size(); }
    std::size_t column_count() const { return columns_.size(); }
    const std::string& column_name(std::size_t col) const { return columns_.at(col); }
    /// Index of the named column, or nullopt.
    std::optional<std::size_t> column_index(std::string_view name) const;
    /// Rows inserted, updated or deleted by the statement (0 for a query).
    std::int64_t rows_changed() const { return rows_changed_; }

    const Value& at(std::size_t row, std::size_t col) const { return rows_.at(row).at(col); }
    bool is_null(std::size_t row, std::size_t col) const;
    /// Typed readers: nullopt for NULL or for a cell of another kind (no silent conversion,
    /// except that an integer reads as a double and a bool as an integer).
    std::optional<std::int64_t> get_int64(std::size_t row, std::size_t col) const;
    std::optional<double> get_double(std::size_t row, std::size_t col) const;
    std::optional<bool> get_bool(std::size_t row, std::size_t col) const;
    std::optional<std::string> get_text(std::size_t row, std::size_t col) const;
    std::optional<Blob> get_blob(std::size_t row, std::size_t col) const;

private:
    friend struct ResultReader;
    std::vector<std::string> columns_;
    std::vector<std::vector<Value>> rows_;
    std::int64_t rows_changed_ = 0;
};

/// An open database file (or in-memory database). Copies share the same database.
class Database {
public:
    /// Opens or creates `path`; the error carries DuckDB's own message.
    static Result<Database> open(const std::filesystem::path& path, const OpenOptions& options = {});
    /// A private in-memory database.
    static Result<Database> open_memory(const OpenOptions& options = {});

    const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }

private:
    friend class Connection;
    static Result<Database> open_at(const char* path, const OpenOptions& options);
    std::shared_ptr<DatabaseHandle> handle_;
};

class Statement;

/// One connection; not thread-safe (one user at a time), movable, closes on destruction.
class Connection {
public:
    /// Connects to `db`; the connection keeps the database alive.
    static Result<Connection> connect(const Database& db);

    /// Runs a script of one or more statements; the first failure stops it and is returned.
    Result<void> exec(std::string_view sql);
    /// Runs one statement without parameters.
    Result<QueryResult> query(std::string_view sql);
    /// Prepares one statement; the error carries DuckDB's message.
    Result<Statement> prepare(std::string_view sql);
    /// Prepares, binds `params` (in order, 1-based) and runs one statement.
    Result<QueryResult> execute(std::string_view sql, const std::vector<Param>& params = {});
    /// `execute` of a read run often: the statement is prepared once and kept on this
    /// connection under its text. A failed run forgets it and runs once more freshly prepared
    /// (the schema may have changed under it), so use it only for statements safe to repeat.
    Result<QueryResult> execute_kept(std::string_view sql, const std::vector<Param>& params = {});
    /// Kept statements beyond this many are all forgotten.
    static constexpr std::size_t kept_limit = 64;
    /// Data worked out from tables of this connection's database, kept in memory for all of its
    /// connections under `key`: `load()` (a `Result<T>`) runs when nothing is kept, or when it
    /// was forgotten since; its failure keeps nothing. Whoever changes those tables calls
    /// `forget_kept_data(key)` after the commit.
    template <class T, class F>
    Result<std::shared_ptr<const T>> kept_data(std::string_view key, F&& load);
    /// Forgets what `kept_data` keeps under `key` (a load running meanwhile is not kept).
    void forget_kept_data(std::string_view key);
    /// Asks a running query on this connection to stop (safe from another thread).
    void interrupt();
    /// The database this connection belongs to (an empty handle for a moved-from connection),
    /// so that further connections to the same database can be made.
    Database database() const;

    ConnectionHandle* handle() const { return handle_.get(); }

private:
    /// What is kept under `key` (null when nothing, or another type) and the key's generation.
    std::pair<std::shared_ptr<const void>, std::uint64_t> find_kept_data(std::string_view key,
                                                                       std::type_index type) const;
    /// Keeps `value` unless `key` was forgotten after `generation`.
    void keep_data(std::string_view key, std::uint64_t generation, std::type_index type,
                   std::shared_ptr<const void> value);
    std::shared_ptr<ConnectionHandle> handle_;
};

template <class T, class F>
Result<std::shared_ptr<const T>> Connection::kept_data(std::string_view key, F&& load) {
    auto [found, generation] = find_kept_data(key, typeid(T));
    if (found) return std::static_pointer_cast<const T>(found);
    Result<T> loaded = load();
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto value = std::make_shared<const T>(std::move(*loaded));
    keep_data(key, generation, typeid(T), value);
    return value;
}

/// A prepared statement; reusable after execute (bindings stay until rebound or cleared).
class Statement {
public:
    /// Binds parameter `index` (1-based). Fails on an index out of range.
    Result<void> bind(std::size_t index, const Param& value);
    /// Binds all parameters in order.
    Result<void> bind_all(const std::vector<Param>& values);
    void clear_bindings();
    std::size_t parameter_count() const;
    /// Runs the statement with the current bindings.
    Result<QueryResult> execute();

    StatementHandle* handle() const { return handle_.get(); }

private:
    friend class Connection;
    std::shared_ptr<StatementHandle> handle_;
};

} // namespace db
