// GET  /lr-scope/tree?catalog=X   -> {"catalog","collections","done","dynamicResolvable",
//                                     "folders","imports","ok","total"} | {"error","ok":false}
// POST /lr-scope/count {catalog?, nodes} -> {"count","done","ok"} | {"error","ok":false}
// GET  /lr-scope/ids?token=T&offset=&limit= -> text, one id per line | 409 empty
// POST /lr-selection/report {uuids} -> {"count","ok"}
// Handlers run on a blocking thread already, so the catalog is read inline; a failure of that
// work is answered with the unreadable catalog's sentence instead of a dropped connection.
#include "desktop/lightroom/lr_scope_routes.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/scope.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>

namespace server {
namespace {

// Answers the HTTP requests about a Lightroom photo scope: the tree to choose from, the size of a
// choice, the armed ids in pages, and the selection reported by the plug-in. Each handler first
// reads its fields and returns the reader's error, if any, before doing other work. The tree and
// count handlers then find the catalog's path and name, read the file and compare its photos with
// those already known. The ids handler works only from the armed list in AppState, and the report
// handler only replaces the stored selection there.
constexpr std::uint64_t LR_SCOPE_PAGE = 20000;

// Dumps compactly on one line. The replace handler matters because names from a catalog may not be
// valid UTF-8: by default dump throws on such bytes, while here they become the replacement
// character.
Response scope_json(const nlohmann::ordered_json& body) {
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A refusal still travels with HTTP status 200; the caller has to look at "ok" to tell it from an
// answer.
Response scope_error(std::string error) {
    nlohmann::ordered_json body;
    body["error"] = std::move(error);
    body["ok"] = false;
    return scope_json(body);
}

// The catalog reader's text names tables and paths: the log keeps it, the page a sentence.
Response catalog_unreadable(std::string_view detail) {
    stderr_line(fmt::format("[wrenlo] the Lightroom catalog could not be read: {}", detail));
    return scope_error("the Lightroom catalog could not be read");
}

/// The catalog named by the request (even an empty name), else the one Lightroom has open.
std::string scope_catalog_name(const ServerState& state, const std::optional<std::string>& asked) {
    // An empty name that was sent is kept as it is; only an absent field falls back to the open
    // catalog, and to "" when there is none.
    if (asked) return *asked;
    AppState* app = state.app();
    return app ? app->lr_open_catalog.get().value_or("") : "";
}

nlohmann::ordered_json scope_nodes(const std::vector<lrcat::LrTreeNode>& nodes) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const lrcat::LrTreeNode& node : nodes)
        list.push_back(lrcat::to_json(node));
    return list;
}

/// Whether the smart collections at the top of the tree can be resolved from Wrenlo's mirror;
/// asks the plug-in for its collections when none is mirrored for the catalog.
bool dynamic_resolvable(const ServerState& state, const lrcat::LrTree& tree,
                        const std::string& name) {
    // Only the top-level nodes are examined; a dynamic node nested below one of them does not
    // count here.
    bool any_dynamic = false;
    for (const lrcat::LrTreeNode& node : tree.collections)
        if (node.dynamic) {
            any_dynamic = true;
            break;
        }
    // With no smart collection there is nothing to resolve from the mirror, so neither the
    // database nor the plug-in is asked.
    if (!any_dynamic) return true;
    std::int64_t mirrored = 0;
    AppState* app = state.app();
    if (!name.empty() && app != nullptr) {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT COUNT(*) FROM lr_collections WHERE catalog = ?",
                                    {db::Param(name)});
        // A failed query leaves the count at 0, which is handled like a catalog that has no
        // mirrored collections.
        if (rows && rows->row_count() > 0) mirrored = rows->get_int64(0, 0).value_or(0);
    }
    // The queued sync does not change this answer, which stays false; a later request gives true
    // once the catalog has at least one mirrored row.
    if (mirrored == 0 && lr_is_connected(state))
        state.push_action(PendingAction::SyncCollections{});
    return mirrored >= 1;
}

} // namespace

Result<Response> handle_lr_scope_tree(ServerState& state, const Request& request) {
    QueryFields fields = QueryFields::parse(request.query);
    const std::optional<std::string> catalog = fields.text("catalog");
    if (auto ok = fields.finish(); !ok) return ok.error().response();

    const std::optional<std::string> path = lrcat_path_for(state, catalog);
    if (!path) return scope_error("no_catalog");
    // The path is looked up from the optional field and the name resolved separately, since the
    // known ids and the mirrored collections are stored under a name.
    const std::string name = scope_catalog_name(state, catalog);
    try {
        const auto known = known_lr_ids(state, name);
        auto conn = lrcat::open_catalog(*path);
        if (!conn) return catalog_unreadable(conn.error().message);
        auto tree = lrcat::read_tree(*conn, known);
        if (!tree) return catalog_unreadable(tree.error().message);
        // Decided after the tree has been read, because the smart collections are found in its
        // nodes. This call may also queue a sync as a side effect.
        const bool resolvable = dynamic_resolvable(state, *tree, name);
        nlohmann::ordered_json body;
        body["catalog"] = name;
        body["collections"] = scope_nodes(tree->collections);
        body["done"] = tree->known;
        body["dynamicResolvable"] = resolvable;
        body["folders"] = scope_nodes(tree->folders);
        body["imports"] = scope_nodes(tree->imports);
        body["ok"] = true;
        body["total"] = tree->total;
        return scope_json(body);
    } catch (const std::exception& e) {
        return catalog_unreadable(e.what());
    }
}

Result<Response> handle_lr_scope_count(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::optional<std::string> catalog = fields.text("catalog");
    lrcat::LrSelection selection;
    if (auto nodes = fields.text_list("nodes")) selection.nodes = std::move(*nodes);
    if (auto ok = fields.finish(); !ok) return ok.error().response();

    const std::optional<std::string> path = lrcat_path_for(state, catalog);
    if (!path) return scope_error("no_catalog");
    const std::string name = scope_catalog_name(state, catalog);
    // The same refusal as the tree: a catalog that does not read is no scope of 0 photos.
    {
        // A probe only: the number of photos is not used. It is needed because
        // resolve_lr_scope_ids gives an empty list on failure, which would look like a valid count
        // of 0. The braces end this connection's life before the resolver opens its own.
        auto conn = lrcat::open_catalog(*path);
        if (!conn) return catalog_unreadable(conn.error().message);
        auto photos = lrcat::count_photos(*conn);
        if (!photos) return catalog_unreadable(photos.error().message);
    }
    std::uint64_t count = 0;
    std::uint64_t done = 0;
    try {
        const std::vector<std::string> ids = resolve_lr_scope_ids(state, *path, selection);
        count = ids.size();
        if (!ids.empty()) {
            const auto known = known_lr_ids(state, name);
            // The ids hold no duplicates, so a photo is counted once. With ids a, b, c and known
            // photos b, c, z, the answer is count 3 and done 2.
            for (const std::string& id : ids)
                if (known.contains(id)) ++done;
        }
    } catch (const std::exception& e) {
        return catalog_unreadable(e.what());
    }
    nlohmann::ordered_json answer;
    answer["count"] = count;
    answer["done"] = done;
    answer["ok"] = true;
    return scope_json(answer);
}

Result<Response> handle_lr_scope_ids(ServerState& state, const Request& request) {
    QueryFields fields = QueryFields::parse(request.query);
    const std::optional<std::string> token = fields.text("token");
    // An absent offset starts at the first id, and an absent limit becomes 0, which selects the
    // full page size below.
    const std::uint64_t offset = fields.uint64("offset").value_or(0);
    const std::uint64_t limit = fields.uint64("limit").value_or(0);
    if (auto ok = fields.finish(); !ok) return ok.error().response();
    if (!token)
        return Rejection{400, "Failed to deserialize query string: missing field `token`"}
            .response();

    AppState* app = state.app();
    // The pair holds a shared pointer to a constant list, so this request keeps reading the same
    // ids even if another scope is armed meanwhile.
    auto armed = app ? app->armed_lr_scope.get() : std::nullopt;
    if (!armed) return Response::text(409, "");
    if (armed->first != *token) {
        std::cerr << fmt::format("[wrenlo] /lr-scope/ids: jeton périmé ({} demandé, {} armé)\n",
                                 *token, armed->first);
        return Response::text(409, "");
    }
    const std::vector<std::string>& ids = *armed->second;
    // Limits from 1 to 19999 are taken as given; 0 and anything from 20000 up give a page of
    // 20000. So 500 stays 500 and 50000 becomes 20000.
    const std::uint64_t page = (limit >= 1 && limit < LR_SCOPE_PAGE) ? limit : LR_SCOPE_PAGE;
    std::string text;
    // An offset at or past the end is no error: the answer is status 200 with empty text. The test
    // also keeps the unsigned subtraction below from wrapping.
    if (offset < ids.size()) {
        // The end cannot pass the list's size: with 45000 ids, offset 40000 and a page of 20000,
        // it is 40000 + 5000 = 45000.
        const std::uint64_t end = offset + std::min<std::uint64_t>(page, ids.size() - offset);
        for (std::uint64_t i = offset; i < end; ++i) {
            // The newline goes between ids only, so a page has no trailing line break and a caller
            // joining two pages must add one.
            if (i > offset) text.push_back('\n');
            text += ids[i];
        }
    }
    return Response::text(200, std::move(text));
}

Result<Response> handle_lr_selection_report(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    // A missing list counts as an empty one, and storing it below replaces whatever selection was
    // reported before.
    std::vector<std::string> uuids = fields.text_list("uuids").value_or(std::vector<std::string>{});
    if (auto ok = fields.finish(); !ok) return ok.error().response();
    // Taken before the list is moved into the shared state.
    const std::uint64_t count = uuids.size();
    if (AppState* app = state.app()) app->reported_lr_selection.set(std::move(uuids));
    nlohmann::ordered_json answer;
    answer["count"] = count;
    answer["ok"] = true;
    return scope_json(answer);
}

} // namespace server
