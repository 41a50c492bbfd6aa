// The photo scope of a Lightroom batch.
#include "desktop/lightroom/lr_scope.hpp"

#include "core/common/text.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/photos.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

namespace server {

// Turns a selection made in a Lightroom catalog into a sorted list of photo ids and publishes such
// a list for the plug-in under a token. Ids come from two sources: the catalog file itself and,
// for smart collections, rows mirrored in the app's database, which are looked up by the catalog
// name found from the file's path. Arming replaces the one shared armed scope, so an earlier token
// stops matching. A selection can also be built from the folders of photos already known. Without
// an AppState the database steps are skipped and the name falls back to the file stem.
std::string lr_scope_catalog_name(const ServerState& state, const std::string& path) {
    if (AppState* app = state.app()) {
        std::vector<std::pair<std::string, std::string>> rows;
        {
            auto writer = app->db.writer.lock();
            auto found = writer->execute(
                "SELECT name, path FROM catalogs WHERE path IS NOT NULL AND path <> '' ORDER BY name");
            if (found)
                for (std::size_t r = 0; r < found->row_count(); ++r)
                    rows.emplace_back(found->get_text(r, 0).value_or(""),
                                      found->get_text(r, 1).value_or(""));
        }
        // Path comparison may touch the file system: done after the writer is released.
        for (const auto& [name, stored] : rows)
            if (!name.empty() && same_catalog_file(stored, path)) return name;
    }
    std::string stem = std::filesystem::path(path).stem().string();
    return platform::utf8_valid(stem) ? stem : "unknown";
}

std::vector<std::string> resolve_lr_scope_ids(const ServerState& state, const std::string& path,
                                              const lrcat::LrSelection& selection) {
    // An empty selection gives no ids here; it is not widened to the whole catalog, and the file
    // is not opened.
    if (selection.is_empty()) return {};
    auto conn = lrcat::open_catalog(path);
    if (!conn) {
        std::cerr << fmt::format("[wrenlo] lr-scope: cannot open {}\n", common::debug_quoted(path));
        return {};
    }
    std::vector<std::string> ids;
    if (auto resolved = lrcat::resolve_selection(*conn, selection)) {
        ids = std::move(*resolved);
    } else {
        // A failed resolve is logged without returning: ids stays empty, and the smart collections
        // below can still add their members.
        std::cerr << fmt::format("[wrenlo] lr-scope: resolve failed on {}: {}\n",
                                 common::debug_quoted(path), resolved.error().message);
    }
    // Smart collections are not answered by the catalog file; their members are mirrored here.
    const std::string name = lr_scope_catalog_name(state, path);
    std::vector<std::string> dynamic;
    // The tree is needed to tell which selected nodes are smart collections. If it cannot be read,
    // dynamic stays empty and the ids found so far are returned alone.
    if (auto tree = lrcat::read_tree(*conn, known_lr_ids(state, name)))
        dynamic = selection.dynamic_collection_ids(*tree);
    AppState* app = state.app();
    if (!dynamic.empty() && app != nullptr) {
        std::string marks;
        // The name is bound first because the catalog placeholder comes before the IN list. Three
        // collections give the marks "?,?,?" and four parameters in all.
        std::vector<db::Param> params{name};
        for (const std::string& id : dynamic) {
            marks += marks.empty() ? "?" : ",?";
            params.emplace_back(id);
        }
        // Locked only at this point: lr_scope_catalog_name takes the same writer lock itself, so
        // it has to have returned before.
        auto writer = app->db.writer.lock();
        auto rows =
            writer->execute("SELECT m.lr_id FROM lr_collection_members m JOIN lr_collections c ON "
                            "m.collection_id = c.id WHERE c.catalog = ? AND c.lr_local_id IN (" +
                                marks + ")",
                            params);
        if (!rows) {
            std::cerr << fmt::format("[wrenlo] lr-scope: dynamic collections read failed: {}\n",
                                     rows.error().message);
        } else if (rows->row_count() == 0) {
            std::cerr << fmt::format("[wrenlo] lr-scope: {} collection(s) dynamique(s) cochée(s) "
                                     "sans appartenance connue — lancer sync_collections\n",
                                     dynamic.size());
        } else {
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto id = rows->get_text(r, 0)) ids.push_back(std::move(*id));
        }
    }
    // One photo can be reached through a folder and several collections. std::unique drops only
    // equal neighbours, so the sort must come first: b, a, b becomes a, b.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::pair<std::string, std::uint64_t> arm_lr_scope(const ServerState& state,
                                                   std::vector<std::string> ids) {
    AppState* app = state.app();
    if (ids.empty()) {
        if (app != nullptr) app->armed_lr_scope.set(std::nullopt);
        return {"", 0};
    }
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The token is the wall clock in nanoseconds, written in hexadecimal (255 would give "ff"); a
    // time before the epoch is written as 0.
    std::string token = fmt::format("{:x}", nanos < 0 ? 0 : nanos);
    // Counted before ids is moved into the shared list, after which its size no longer tells
    // anything.
    const std::uint64_t count = ids.size();
    if (app != nullptr)
        app->armed_lr_scope.set(std::make_pair(
            token, std::make_shared<const std::vector<std::string>>(std::move(ids))));
    return {std::move(token), count};
}

lrcat::LrSelection implicit_lr_scope(const ServerState& state, const std::string& catalog) {
    const std::unordered_set<std::string> known = known_lr_ids(state, catalog);
    if (known.empty()) return {};
    lrcat::LrSelection selection;
    if (auto path = lrcat_path_for(state, catalog)) {
        if (auto conn = lrcat::open_catalog(*path)) {
            if (auto folders = lrcat::folders_holding(*conn, known))
                selection.nodes = std::move(*folders);
        }
    }
    // Reached with at least one known photo, so a catalog without any stays silent. The same
    // message covers a missing path, a file that does not open, a failed folder read and a read
    // that finds no folder.
    if (selection.nodes.empty())
        std::cerr << fmt::format("[wrenlo] portée implicite de {} : {} photo(s) connue(s) mais "
                                 "aucun dossier retrouvé — on retombe sur tout le catalogue\n",
                                 common::debug_quoted(catalog), known.size());
    return selection;
}

} // namespace server
