// A single-detection edit's commit with its photo's file sync row, and the delivery that takes
// the row back.
#include "desktop/detections/edit_file_sync.hpp"

#include "desktop/detections/detection_edit.hpp"
#include "desktop/metadata/file_sync_rows.hpp"
#include "desktop/metadata/own_writes.hpp"

#include <set>

namespace server {

// Without an id the constructor stops early: no hold is taken and files_ stays false. The other
// methods rely on this, since they dereference lr_id_ only once files_ or owns_row_ is true.
EditFileSync::EditFileSync(const ServerState& state, std::optional<std::string> lr_id)
    : lr_id_(std::move(lr_id)) {
    if (!lr_id_) return;
    hold_.emplace(std::vector<std::string>{*lr_id_});
    files_ = writes_photo_files(state, *lr_id_);
}

Result<void> EditFileSync::commit(db::Connection& conn, std::string_view sql,
                                  const std::vector<db::Param>& params, bool routed) {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto done = tx->execute(sql, params); !done) return std::unexpected(done.error());
    std::set<std::string> owned;
    // An empty set means that the photo already had a row, left by earlier work. That row is not
    // this edit's to clear, so owns_row_ stays false and run_writes leaves it in place.
    if (files_ && routed) {
        auto added = add_file_sync_rows(conn, {*lr_id_}, &*tx);
        if (!added) return fail(Errc::database, "the file sync row could not be stored");
        owned = std::move(*added);
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    // Set only once the commit has succeeded, so a failed one leaves run_writes no row to clear.
    owns_row_ = !owned.empty();
    return {};
}

Result<void> EditFileSync::own_row(db::Connection& conn) {
    if (!files_) return {};
    auto added = add_file_sync_rows(conn, {*lr_id_}, nullptr);
    if (!added) return fail(Errc::database, "the file sync row could not be stored");
    owns_row_ = !added->empty();
    return {};
}

void EditFileSync::run_writes(ServerState& state, const std::function<void()>& writes) {
    // A failed write, or one that threw, marks the photo and keeps its row.
    const bool reached = file_step_reached(state, lr_id_.value_or(""), writes);
    if (owns_row_ && reached) clear_file_sync_pending(state, *lr_id_);
    // The hold ends last: released before the row is cleared, the backlog could take up a photo
    // whose writes are already done.
    hold_.reset();
}

void EditFileSync::deliver(ServerState& state, const std::optional<keywords::KwAction>& action) {
    if (!action) {
        hold_.reset();
        return;
    }
    run_writes(state, [&] { deliver_keyword_action(state, action); });
}

} // namespace server
