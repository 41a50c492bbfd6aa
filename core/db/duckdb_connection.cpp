// DuckDB C interface wrapped in RAII owners; errors are copied out before handles die.
#include "core/db/duckdb_connection.hpp"

#include "core/db/duckdb_handles.hpp"
#include "core/platform/regular_file.hpp"

#include <duckdb.h>

#include <cerrno>
#include <cstring>

namespace db {

namespace {

// Runs SQL through DuckDB's C interface and copies results and error texts into C++ values, so
// that nothing returned points into an engine result. Database opens the engine, Connection
// prepares or runs SQL on it, and Statement binds parameters and executes; both ways of running
// end in ResultReader, which reads the whole result into a QueryResult. Handles are shared
// pointers that hold their parent: a statement keeps its connection, a connection its database.
// Two stores sit on the handles: prepared statements per connection, and loaded data per database,
// guarded by a mutex and a generation for each key.
struct ResultOwner {
    duckdb_result res{};
    ~ResultOwner() { duckdb_destroy_result(&res); }
};

Error db_error(const char* message, std::string_view fallback) {
    return Error{Errc::database, message && *message ? std::string(message) : std::string(fallback)};
}

Value read_cell(duckdb_result* res, idx_t col, idx_t row, duckdb_type type) {
    // Tested before reading, because the value functions return a plain default such as 0 for
    // NULL, which could not be told from real data.
    if (duckdb_value_is_null(res, col, row)) return std::monostate{};
    switch (type) {
    case DUCKDB_TYPE_BOOLEAN:
        return duckdb_value_boolean(res, col, row);
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_HUGEINT:
        // Integer columns of different widths end up as one 64-bit alternative, so the getters
        // need to look for a single integer type.
        return std::int64_t{duckdb_value_int64(res, col, row)};
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE:
    case DUCKDB_TYPE_DECIMAL:
        return duckdb_value_double(res, col, row);
    case DUCKDB_TYPE_BLOB: {
        // The engine allocates this buffer for the caller; its bytes are copied and the buffer is
        // then freed.
        duckdb_blob blob = duckdb_value_blob(res, col, row);
        Blob out;
        const auto* bytes = static_cast<const std::uint8_t*>(blob.data);
        out.bytes.assign(bytes, bytes + blob.size);
        duckdb_free(blob.data);
        return out;
    }
    default: { // text and everything else, in DuckDB's own text form
        // Also allocated for the caller. A null pointer becomes an empty string, and duckdb_free
        // accepts null.
        char* text = duckdb_value_varchar(res, col, row);
        std::string out = text ? std::string(text) : std::string();
        duckdb_free(text);
        return out;
    }
    }
}

} // namespace

struct ResultReader {
    static QueryResult read(duckdb_result* res) {
        QueryResult out;
        const idx_t columns = duckdb_column_count(res);
        const idx_t rows = duckdb_row_count(res);
        // Types are looked up once per column here and reused for the cells of all rows.
        std::vector<duckdb_type> types(columns);
        for (idx_t c = 0; c < columns; ++c) {
            const char* name = duckdb_column_name(res, c);
            out.columns_.emplace_back(name ? name : "");
            types[c] = duckdb_column_type(res, c);
        }
        out.rows_.reserve(rows);
        for (idx_t r = 0; r < rows; ++r) {
            std::vector<Value> row;
            row.reserve(columns);
            for (idx_t c = 0; c < columns; ++c) row.push_back(read_cell(res, c, r, types[c]));
            out.rows_.push_back(std::move(row));
        }
        out.rows_changed_ = static_cast<std::int64_t>(duckdb_rows_changed(res));
        return out;
    }
};

// --- QueryResult ---------------------------------------------------------------------------

std::optional<std::size_t> QueryResult::column_index(std::string_view name) const {
    // With duplicate column names the leftmost wins; the comparison is exact, including case.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i] == name) return i;
    return std::nullopt;
}

bool QueryResult::is_null(std::size_t row, std::size_t col) const {
    return std::holds_alternative<std::monostate>(at(row, col));
}

std::optional<std::int64_t> QueryResult::get_int64(std::size_t row, std::size_t col) const {
    const Value& v = at(row, col);
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    // A boolean reads as 1 or 0. Doubles and text give nothing rather than being rounded or
    // parsed.
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<double> QueryResult::get_double(std::size_t row, std::size_t col) const {
    const Value& v = at(row, col);
    if (auto* d = std::get_if<double>(&v)) return *d;
    // Integers widen to double, while booleans give nothing here, unlike in get_int64.
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<bool> QueryResult::get_bool(std::size_t row, std::size_t col) const {
    const Value& v = at(row, col);
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    return std::nullopt;
}

std::optional<std::string> QueryResult::get_text(std::size_t row, std::size_t col) const {
    const Value& v = at(row, col);
    // Only cells stored as text qualify; a number is not formatted into a string.
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

std::optional<Blob> QueryResult::get_blob(std::size_t row, std::size_t col) const {
    const Value& v = at(row, col);
    if (auto* b = std::get_if<Blob>(&v)) return *b;
    return std::nullopt;
}

// --- Database -------------------------------------------------------------------------------

Result<Database> Database::open_at(const char* path, const OpenOptions& options) {
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) == DuckDBError) return fail(Errc::database, "duckdb: cannot create config");
    // Frees the config on each way out below, including a rejected option or a failed open.
    struct ConfigOwner {
        duckdb_config c;
        ~ConfigOwner() { duckdb_destroy_config(&c); }
    } owner{config};
    if (options.read_only) duckdb_set_config(config, "access_mode", "READ_ONLY");
    for (const auto& [key, value] : options.config) {
        // The first option the engine refuses stops the open, before the database file is touched.
        if (duckdb_set_config(config, key.c_str(), value.c_str()) == DuckDBError)
            return fail(Errc::invalid_argument, "duckdb: invalid option " + key + "=" + value);
    }
    auto handle = std::make_shared<DatabaseHandle>();
    char* error = nullptr;
    if (duckdb_open_ext(path, &handle->db, config, &error) == DuckDBError) {
        // Copies the message before the next line frees it.
        Error e = db_error(error, "duckdb: cannot open database");
        duckdb_free(error);
        handle->db = nullptr;
        return std::unexpected(std::move(e));
    }
    Database out;
    out.handle_ = std::move(handle);
    return out;
}

Result<Database> Database::open(const std::filesystem::path& path, const OpenOptions& options) {
    // A file already at the path must be a regular one, checked without waiting just before the
    // engine opens it: the engine's own open waits on a FIFO for good. A missing file is the
    // engine's to create or refuse.
    if (!platform::opens_as_regular_file(path) && errno != ENOENT)
        return fail(Errc::database, "duckdb: cannot open database " + path.string() + ": " +
                                  platform::open_failure_text(errno));
    return open_at(path.c_str(), options);
}

Result<Database> Database::open_memory(const OpenOptions& options) {
    // A null path asks the engine for an in-memory database, so the regular-file check in open
    // does not apply.
    return open_at(nullptr, options);
}

// --- Connection -----------------------------------------------------------------------------

Result<Connection> Connection::connect(const Database& db) {
    if (!db.handle() || !db.handle()->db) return fail(Errc::database, "duckdb: database is not open");
    auto handle = std::make_shared<ConnectionHandle>();
    // Keeps the database open for as long as this connection's handle lives, even after the caller
    // drops its Database.
    handle->database = db.handle();
    if (duckdb_connect(db.handle()->db, &handle->conn) == DuckDBError) {
        handle->conn = nullptr;
        return fail(Errc::database, "duckdb: cannot connect");
    }
    Connection out;
    out.handle_ = std::move(handle);
    return out;
}

Result<void> Connection::exec(std::string_view sql) {
    auto r = query(sql);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

Result<QueryResult> Connection::query(std::string_view sql) {
    ResultOwner res;
    // The engine expects a NUL-terminated string, which a string_view does not promise.
    const std::string text(sql);
    if (duckdb_query(handle_->conn, text.c_str(), &res.res) == DuckDBError)
        return std::unexpected(db_error(duckdb_result_error(&res.res), "duckdb: query failed"));
    return ResultReader::read(&res.res);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    auto handle = std::make_shared<StatementHandle>();
    // A statement must not outlive its connection, so it holds a share of it.
    handle->connection = handle_;
    const std::string text(sql);
    if (duckdb_prepare(handle_->conn, text.c_str(), &handle->stmt) == DuckDBError)
        return std::unexpected(db_error(duckdb_prepare_error(handle->stmt), "duckdb: prepare failed"));
    Statement out;
    out.handle_ = std::move(handle);
    return out;
}

Result<QueryResult> Connection::execute(std::string_view sql, const std::vector<Param>& params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
    return stmt->execute();
}

// Like execute, but keeps the prepared statement on the connection under its exact SQL text, so a
// repeated call skips the prepare. Text that differs by a single space is a separate entry.
Result<QueryResult> Connection::execute_kept(std::string_view sql, const std::vector<Param>& params) {
    std::string text(sql);
    auto& kept = handle_->kept;
    auto it = kept.find(text);
    if (it == kept.end()) {
        // At the limit the whole store is emptied instead of picking one entry to drop. The raw
        // statements have to be destroyed by hand before the map forgets them.
        if (kept.size() >= kept_limit) {
            for (auto& [ignored, stmt] : kept) duckdb_destroy_prepare(&stmt);
            kept.clear();
        }
        duckdb_prepared_statement stmt = nullptr;
        if (duckdb_prepare(handle_->conn, text.c_str(), &stmt) == DuckDBError) {
            auto error = db_error(duckdb_prepare_error(stmt), "duckdb: prepare failed");
            // A failed prepare still leaves a statement object carrying the error text; it is
            // freed here, once the text is copied, since it never enters the map.
            duckdb_destroy_prepare(&stmt);
            return std::unexpected(std::move(error));
        }
        // text is moved from here, which is why the later retry uses sql.
        it = kept.emplace(std::move(text), stmt).first;
    }
    // A borrowing view: the statement stays owned by the connection.
    Statement view;
    view.handle_ = std::make_shared<StatementHandle>();
    view.handle_->stmt = it->second;
    // Every call rebinds the full set of parameters, so no value from an earlier call carries
    // over. A bind failure takes the same path as a failed run.
    auto bound = view.bind_all(params);
    Result<QueryResult> out = bound ? view.execute() : Result<QueryResult>(std::unexpected(bound.error()));
    // Detaches the view before the statement may be destroyed below, leaving the map as its one
    // owner.
    view.handle_->stmt = nullptr;
    if (out) return out;
    duckdb_destroy_prepare(&it->second);
    kept.erase(it);
    // Prepared anew in case the kept form went stale; when that fails too, the first error is
    // the one worth reading (inside a transaction the second only says it was aborted).
    auto again = execute(sql, params);
    if (!again) return std::unexpected(std::move(out.error()));
    return again;
}

// Looks up data shared by the connections of one database. The generation comes back even when
// there is no usable value: a caller that then loads the data passes it to keep_data. The returned
// shared pointer keeps the value alive after the lock is released, even if it is forgotten
// meanwhile.
std::pair<std::shared_ptr<const void>, std::uint64_t> Connection::find_kept_data(std::string_view key,
                                                                               std::type_index type) const {
    auto& database = *handle_->database;
    std::lock_guard lock(database.kept_mutex);
    auto it = database.kept.find(key);
    if (it == database.kept.end()) return {nullptr, 0};
    if (it->second.type != type) return {nullptr, it->second.generation};
    return {it->second.value, it->second.generation};
}

void Connection::keep_data(std::string_view key, std::uint64_t generation, std::type_index type,
                           std::shared_ptr<const void> value) {
    auto& database = *handle_->database;
    std::lock_guard lock(database.kept_mutex);
    auto it = database.kept.find(key);
    if (it == database.kept.end()) it = database.kept.emplace(std::string(key), KeptData{}).first;
    // Forgotten while it loaded: what was read may be older than the change.
    if (it->second.generation != generation) return;
    it->second.value = std::move(value);
    it->second.type = type;
}

void Connection::forget_kept_data(std::string_view key) {
    auto& database = *handle_->database;
    std::lock_guard lock(database.kept_mutex);
    auto it = database.kept.find(key);
    // An entry is made even when nothing is kept yet, so that a load already under way finds the
    // generation moved.
    if (it == database.kept.end()) it = database.kept.emplace(std::string(key), KeptData{}).first;
    ++it->second.generation;
    // Clears the value but leaves the entry, because erasing it would lose the generation count.
    it->second.value.reset();
}

void Connection::interrupt() {
    if (handle_ && handle_->conn) duckdb_interrupt(handle_->conn);
}

Database Connection::database() const {
    Database out;
    // Without a handle the result is an empty Database, which connect refuses as not open.
    if (handle_) out.handle_ = handle_->database;
    return out;
}

// --- Statement ------------------------------------------------------------------------------

Result<void> Statement::bind(std::size_t index, const Param& param) {
    duckdb_prepared_statement s = handle_->stmt;
    // Parameters count from 1, so with two of them 1 and 2 pass, while 0 and 3 are refused.
    if (index == 0 || index > duckdb_nparams(s))
        return fail(Errc::invalid_argument, "duckdb: parameter index out of range");
    const idx_t i = index;
    // Picks the engine's bind function by the type the parameter holds; an empty parameter binds
    // NULL, and the last branch takes blobs.
    duckdb_state state = std::visit(
        [&](const auto& v) -> duckdb_state {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return duckdb_bind_null(s, i);
            else if constexpr (std::is_same_v<T, bool>) return duckdb_bind_boolean(s, i, v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return duckdb_bind_int64(s, i, v);
            else if constexpr (std::is_same_v<T, double>) return duckdb_bind_double(s, i, v);
            else if constexpr (std::is_same_v<T, std::string>)
                return duckdb_bind_varchar_length(s, i, v.data(), v.size());
            else return duckdb_bind_blob(s, i, v.bytes.data(), v.bytes.size());
        },
        param.value);
    if (state == DuckDBError) {
        const char* message = duckdb_prepare_error(s);
        return std::unexpected(db_error(message, "duckdb: cannot bind parameter"));
    }
    return {};
}

Result<void> Statement::bind_all(const std::vector<Param>& values) {
    // The count is compared before binding, so a wrong number of values leaves the statement's
    // bindings untouched.
    if (values.size() != parameter_count())
        return fail(Errc::invalid_argument,
                    "duckdb: statement takes " + std::to_string(parameter_count()) + " parameters, got " +
                        std::to_string(values.size()));
    // values[0] goes to parameter 1. The first failure stops the loop, with the earlier values
    // already bound.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (auto r = bind(i + 1, values[i]); !r) return r;
    return {};
}

void Statement::clear_bindings() { duckdb_clear_bindings(handle_->stmt); }

std::size_t Statement::parameter_count() const { return duckdb_nparams(handle_->stmt); }

Result<QueryResult> Statement::execute() {
    // Owns the result on both paths: the error text or the rows are copied out before it is
    // destroyed on return.
    ResultOwner res;
    if (duckdb_execute_prepared(handle_->stmt, &res.res) == DuckDBError)
        return std::unexpected(db_error(duckdb_result_error(&res.res), "duckdb: statement failed"));
    return ResultReader::read(&res.res);
}

} // namespace db
