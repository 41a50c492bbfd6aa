// The stem reject records.
#include "desktop/ingest/stem_rejects.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace server {

// Adds and removes `stem_rejects` rows as photos are rejected, stored or lost from disk. Each call
// does nothing when the state has no app and discards database errors. Lookups use the read pool
// and changes the writer, and a reader is released before the writer is taken.
void remember_stem_reject(const ServerState& state, std::string_view catalog,
                          std::string_view lr_id, std::string_view path) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto guard = app->db.writer.lock();
    (void)guard->execute("INSERT OR REPLACE INTO stem_rejects (lr_path, catalog, lr_id) VALUES "
                         "(?, ?, ?)",
                         {std::string(path), std::string(catalog), std::string(lr_id)});
}

void forget_stem_reject(const ServerState& state, std::string_view path) {
    AppState* app = state.app();
    if (app == nullptr) return;
    {
        // Asked for every stored photo: a read first, the writer only for a recorded one.
        auto reader = app->db.read_pool.lock();
        auto rows =
            reader->execute_kept("SELECT 1 FROM stem_rejects WHERE lr_path = ? LIMIT 1", {path});
        // Only a successful read without rows ends here; after a failed read the delete is still
        // tried.
        if (rows && rows->row_count() == 0) return;
    }
    auto guard = app->db.writer.lock();
    (void)guard->execute("DELETE FROM stem_rejects WHERE lr_path = ?", {std::string(path)});
}

void forget_gone_stem_rejects(const ServerState& state, std::string_view catalog) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Paths are gathered first, so the file checks run without holding the writer.
    std::vector<std::string> gone;
    {
        auto reader = app->db.read_pool.lock();
        auto rows = reader->execute("SELECT lr_path FROM stem_rejects WHERE catalog = ?",
                                    {std::string(catalog)});
        if (!rows) return;
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto path = rows->get_text(r, 0);
            std::error_code ec;
            // The error_code overload reports a filesystem error instead of throwing. A directory
            // now at that path counts as gone too.
            if (path && !std::filesystem::is_regular_file(*path, ec)) gone.push_back(*path);
        }
    }
    if (gone.empty()) return;
    auto guard = app->db.writer.lock();
    for (const std::string& path : gone)
        (void)guard->execute("DELETE FROM stem_rejects WHERE lr_path = ?", {path});
}

} // namespace server
