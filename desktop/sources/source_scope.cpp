// The scope tree and count routes.
#include "desktop/sources/source_scope.hpp"

#include "core/config/program_folders.hpp"
#include "core/local_scope/folder_tree.hpp"
#include "core/platform/path_text.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/source_exclusions.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <unordered_set>

namespace server {
namespace {

// Answers two routes about a source's import scope. The tree route resolves the name to a kind and
// path, turns away whatever is not a local folder, reads the stored paths, the too-small paths and
// the excluded folders from the database, then walks the disk and folds the remaining files into
// one tree. The count route checks its body and ends in a refusal either way. Refusals built here
// travel as HTTP 200 with ok false, while malformed requests get the readers' own error responses.
Response scope_refusal(std::string_view error) {
    return Response::json(200, nlohmann::json{{"ok", false}, {"error", error}}.dump());
}

/// The texts of the query's first column for the catalog; none when it cannot be read.
std::unordered_set<std::string> texts_of(db::Connection& conn, const std::string& sql,
                                         const std::string& catalog) {
    // A failed query leaves the set empty, so callers cannot tell it from a catalog without rows.
    // A row whose text cannot be read is passed over.
    std::unordered_set<std::string> out;
    if (auto rows = conn.execute(sql, {catalog}))
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto text = rows->get_text(r, 0)) out.insert(std::move(*text));
    return out;
}

} // namespace

Result<Response> handle_source_scope_tree(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> name = query.text("name");
    if (auto read = query.finish(); !read) return read.error().response();
    if (!name) return Rejection{400, "Failed to deserialize query string: missing field `name`"}
                          .response();

    const std::optional<SourceKindPath> source = source_kind_path(state, *name);
    if (!source) return scope_refusal("unknown_source");
    // Tested before the folder check, so a kind whose import is switched off is reported as
    // forbidden rather than as not local.
    if (!import_on(state, source->kind))
        return Response::json(200, forbidden_source(source->kind).dump());
    if (source->kind != source::SourceKind::folder) return scope_refusal("not_a_local_source");
    if (!source->path || source->path->empty()) return scope_refusal("unknown folder source");
    AppState* app = state.app();
    if (app == nullptr) return scope_refusal("unknown_source");

    // Both sets are filled under one connection lease, which ends with the block.
    std::unordered_set<std::string> stored;
    std::unordered_set<std::string> refused;
    {
        auto reader = app->db.read_pool.lock();
        stored = texts_of(*reader, "SELECT COALESCE(lr_path,'') FROM images WHERE catalog = ?", *name);
        // Files the last analysis refused as too small are not photos of the source: the panel
        // does not count them, nor does the scope.
        refused = texts_of(*reader,
                           "SELECT label FROM analysis_skips WHERE catalog = ? AND reason = "
                           "'too_small' AND label IS NOT NULL",
                           *name);
    }
    const std::filesystem::path root(*source->path);
    // The label is the last path component: "/photos/2024" gives "2024". A path such as
    // "/photos/2024/" or "/" has an empty filename, so the next line falls back to the whole path.
    std::string root_label = platform::lossy_utf8(root.filename().native());
    if (root.filename().empty()) root_label = platform::lossy_utf8(root.native());
    std::vector<std::string> excluded;
    {
        auto reader = app->db.read_pool.lock();
        excluded = excluded_dirs(*reader, *name);
    }

    // The walk runs on this blocking handler thread, holding no connection.
    const source_scan::WalkOutcome walk = source_scan::walk_source_checked(
        root, excluded, config::never_walked_folders(app->thumbs_dir.parent_path()));
    std::vector<local_scope::TreeFile> files;
    files.reserve(walk.files.size());
    // Being stored wins over being refused: a file in both sets stays in the tree, and only one
    // that is refused and not stored is dropped. New files, found in neither set, are kept.
    for (const source_scan::ScannedFile& file : walk.files)
        if (stored.contains(file.path) || !refused.contains(file.path))
            files.push_back({file.path, file.rel_dir});
    const local_scope::FolderTree tree = local_scope::folder_tree(files, stored, root_label);

    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["kind"] = "folder";
    answer["name"] = *name;
    answer["total"] = tree.total;
    answer["done"] = tree.done;
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const local_scope::ScopeNode& node : tree.nodes)
        nodes.push_back(local_scope::scope_node_json(node));
    answer["nodes"] = std::move(nodes);
    return Response::json(200, answer.dump());
}

Result<Response> handle_source_scope_count(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string name = fields.required_text("name");
    (void)fields.text_list("nodes");
    // Both fields are read before this check, so it covers them together. The node list itself is
    // not used afterwards.
    if (auto read = fields.finish(); !read) return read.error().response();
    if (!source_kind_path(state, name)) return scope_refusal("unknown_source");
    return scope_refusal("unsupported");
}

} // namespace server
