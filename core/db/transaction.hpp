// A transaction guard: BEGIN on creation, ROLLBACK unless committed. DuckDB aborts the whole
// transaction at its first failing statement, so the guard rolls back at once and reports that
// statement; the connection is never left inside an aborted transaction.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <string_view>
#include <vector>

namespace db {

class Transaction {
public:
    /// Runs BEGIN on `conn` (which must outlive the guard); the error carries DuckDB's message.
    static Result<Transaction> begin(Connection& conn);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    /// Rolls back when neither committed nor rolled back yet.
    ~Transaction();

    /// Runs one statement with bound parameters. A failure rolls the whole transaction back
    /// and is returned; every later call then fails with Errc::conflict without running.
    Result<QueryResult> execute(std::string_view sql, const std::vector<Param>& params = {});
    /// Runs a script of statements without parameters; failures as `execute`.
    Result<void> exec(std::string_view sql);
    /// Commits. A failed COMMIT is rolled back and returned; nothing of the transaction stays.
    Result<void> commit();
    /// Rolls back now (no error: a connection without a transaction is left as it is).
    void rollback();

    /// Whether the transaction is still open (not committed, not rolled back).
    bool active() const { return conn_ != nullptr; }

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Result<void> closed_error() const;
    Connection* conn_ = nullptr;
};

} // namespace db
