// The file writes of a single-detection edit as crash-safe as a batch validation's: the edit's
// commit gives the photo a file sync row, its successful writes take the row back, and the
// backlog leaves the photo alone meanwhile.
#pragma once

#include "core/common/result.hpp"
#include "core/db/transaction.hpp"
#include "core/keywords/kw_action.hpp"
#include "desktop/metadata/file_sync_hold.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// The photo one edit writes; made before the writer is taken (the file target reads it).
class EditFileSync {
public:
    /// Holds the photo from the backlog; nothing without one.
    EditFileSync(const ServerState& state, std::optional<std::string> lr_id);

    /// Runs the edit's statement in one transaction on `conn`, the writer, with the photo's
    /// file sync row when `routed` (the edit will write the photo) and the photo had none yet;
    /// the database's error when any of it failed.
    Result<void> commit(db::Connection& conn, std::string_view sql,
                        const std::vector<db::Param>& params, bool routed);

    /// For an edit of several statements on `conn`, the writer: gives the photo its file sync
    /// row in a statement of its own, to run before the first of them, when the edit will write
    /// the photo's own file or sidecar and the photo had no row yet. The database's error when
    /// it failed.
    Result<void> own_row(db::Connection& conn);

    /// Runs `writes`, the photo's file writes, after the writer is released, contained
    /// (`file_step_reached`); the row `commit` wrote goes once they succeeded (none threw, none
    /// marked the photo pending). Ends the hold.
    void run_writes(ServerState& state, const std::function<void()>& writes);

    /// `run_writes` of the keyword action and then the photo's metadata; nothing to write
    /// without an action.
    void deliver(ServerState& state, const std::optional<keywords::KwAction>& action);

private:
    std::optional<std::string> lr_id_;
    std::optional<FileSyncHold> hold_;
    bool files_ = false;    // the photo's own file or sidecar is written
    bool owns_row_ = false; // `commit` wrote the photo's row
};

} // namespace server
