// The file sync rows written with an edit's commit.
#include "desktop/metadata/file_sync_rows.hpp"

#include "desktop/metadata/file_sync.hpp"

#include <vector>

namespace server {

namespace {

// Marks photos as owing a file write alongside an edit and reports which of those marks the edit
// itself created. The waiting rows are read before the inserts, because afterwards a new mark
// could not be told from an older one.
constexpr std::string_view SYNC_ROW_SQL =
    "INSERT INTO file_sync_pending (lr_id) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM "
    "file_sync_pending WHERE lr_id = ?)";

} // namespace

bool writes_photo_files(const ServerState& state, std::string_view lr_id) {
    const FileTargetKind kind = file_target(state, lr_id).kind;
    return kind == FileTargetKind::sidecar || kind == FileTargetKind::image;
}

std::optional<std::set<std::string>>
add_file_sync_rows(db::Connection& conn, const std::set<std::string>& lr_ids, db::Transaction* tx) {
    std::set<std::string> owned;
    if (lr_ids.empty()) return owned;
    // With a transaction, the look-up and the inserts both run inside it, so they see its
    // uncommitted rows and the marks roll back with it.
    auto run = [&](std::string_view sql, const std::vector<db::Param>& params) {
        return tx != nullptr ? tx->execute(sql, params) : conn.execute(sql, params);
    };
    auto rows = run("SELECT DISTINCT lr_id FROM file_sync_pending", {});
    if (!rows) return std::nullopt;
    std::set<std::string> waiting; // rows of earlier failures stay the backlog's
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) waiting.insert(std::move(*id));
    for (const std::string& lr_id : lr_ids) {
        if (waiting.contains(lr_id)) continue;
        // The id is bound twice: once as the value, once for the NOT EXISTS test.
        if (!run(SYNC_ROW_SQL, std::vector<db::Param>{lr_id, lr_id})) return std::nullopt;
        owned.insert(lr_id);
    }
    return owned;
}

} // namespace server
