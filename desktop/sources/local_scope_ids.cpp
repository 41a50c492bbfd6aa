// The photos of a folder source inside given scope entries.
#include "desktop/sources/local_scope_ids.hpp"

#include "core/local_scope/local_scope.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/source_kinds.hpp"

namespace server {

// Resolves the catalog name to its source first, then reads the photo rows of that catalog in one
// query and filters them by folder in memory through local_scope.
std::optional<std::set<std::string>> local_scope_ids(const ServerState& state,
                                                     std::string_view catalog,
                                                     const std::vector<std::string>& entries) {
    const std::optional<SourceKindPath> source = source_kind_path(state, catalog);
    if (!source || source->kind != source::SourceKind::folder) return std::nullopt;
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const std::vector<local_scope::DirSel> dirs = local_scope::parse_dirs(entries);
    std::set<std::string> ids;
    auto reader = app->db.read_pool.lock();
    auto rows = reader->execute("SELECT lr_id, COALESCE(rel_dir,'') FROM images WHERE catalog = ?",
                                {catalog});
    // A failed query looks like a scope that matches no photo; nullopt is kept for an unknown or
    // non-folder catalog and a state without an app.
    if (!rows) return ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto dir = rows->get_text(r, 1);
        // The query turns a null rel_dir into empty text, so such a photo is still tested.
        if (!id || !dir) continue;
        if (local_scope::dir_selected(*dir, dirs)) ids.insert(std::move(*id));
    }
    return ids;
}

} // namespace server
