// Transaction guard: roll back at the first failure, never leave an aborted transaction open.
#include "core/db/transaction.hpp"

namespace db {

Result<Transaction> Transaction::begin(Connection& conn) {
    if (auto r = conn.exec("BEGIN TRANSACTION"); !r) return std::unexpected(std::move(r.error()));
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(other.conn_) {
    // Without this, the moved-from guard's destructor would roll back the transaction the new
    // guard now holds.
    other.conn_ = nullptr;
}

Transaction::~Transaction() {
    rollback();
}

Result<void> Transaction::closed_error() const {
    return fail(Errc::conflict, "transaction already ended");
}

Result<QueryResult> Transaction::execute(std::string_view sql, const std::vector<Param>& params) {
    if (!conn_) return std::unexpected(closed_error().error());
    auto r = conn_->execute(sql, params);
    // `r` already holds the statement's own error, so the ROLLBACK's result cannot replace it.
    if (!r) rollback();
    return r;
}

Result<void> Transaction::exec(std::string_view sql) {
    if (!conn_) return closed_error();
    auto r = conn_->exec(sql);
    if (!r) rollback();
    return r;
}

Result<void> Transaction::commit() {
    if (!conn_) return closed_error();
    auto r = conn_->exec("COMMIT");
    if (!r) {
        rollback();
        return r;
    }
    // Cleared only after COMMIT succeeded, so that the destructor sends no ROLLBACK; the failure
    // path above still needs the pointer.
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() {
    // Makes a second call a no-op, as when `write_alone` rolls back and the destructor then runs.
    if (!conn_) return;
    (void)conn_->exec("ROLLBACK");
    conn_ = nullptr;
}

} // namespace db
