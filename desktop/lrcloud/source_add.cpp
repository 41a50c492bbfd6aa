// Adding the Lightroom cloud library as a photo source: the one catalog row of the account's
// cloud catalog, the albums picked as its scope, and its first scan on the work queue.
#include "desktop/batch/dispatcher.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

constexpr std::string_view CLOUD_CATALOG_BASE = "Lightroom cloud";
constexpr std::string_view ALBUM_PREFIX = "ALBUM:";

nlohmann::json add_refused(std::string_view error) {
    return nlohmann::json{{"ok", false}, {"error", error}};
}

} // namespace

// Turns picker nodes into bare album ids, keeping order and duplicates. The prefix is stripped as
// often as it occurs, so "ALBUM:ALBUM:7" and "7" both give "7", and a node that is nothing but
// prefix is dropped.
std::vector<std::string> album_ids(const std::vector<std::string>& nodes) {
    std::vector<std::string> out;
    for (std::string_view node : nodes) {
        while (node.starts_with(ALBUM_PREFIX))
            node.remove_prefix(ALBUM_PREFIX.size());
        if (!node.empty()) out.emplace_back(node);
    }
    return out;
}

nlohmann::json add_source(const ServerState& state,
                          const std::optional<std::vector<std::string>>& albums,
                          const std::optional<BatchChain>& chain) {
    AppState* app = state.app();
    LrCloudState* cloud = cloud_state(state);
    if (app == nullptr || cloud == nullptr || !cloud->connected.get())
        return add_refused("lrcloud_not_connected");
    auto api = client(state);
    if (!api) return add_refused("lrcloud_not_configured");
    // Asked for before the writer lock is taken, so a slow API call does not hold up the database.
    auto catalog = api->catalog_id(never());
    if (!catalog) {
        if (catalog.error().kind == ApiError::Kind::SignInRequired)
            set_connected(state, false);
        return add_refused(api_error_code(catalog.error()));
    }

    // An empty pick means the same as no pick: the whole library.
    const bool whole = !albums || albums->empty();
    std::string name;
    {
        // The lock spans lookup, naming, insert and scope update, so no other holder of the writer
        // can add the same catalog or take the name in between.
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT name FROM catalogs WHERE COALESCE(kind,'lightroom') = "
                                    "'lrcloud' AND provider_ref = ?",
                                    {*catalog});
        std::optional<std::string> found;
        if (rows && rows->row_count() > 0) found = rows->get_text(0, 0);
        // Adding the same cloud catalog again finds its row by `provider_ref` and keeps that name;
        // only the scope below changes.
        if (found) {
            name = std::move(*found);
        } else {
            name = dedupe_catalog_name(writer.conn(), CLOUD_CATALOG_BASE);
            auto inserted = writer->execute("INSERT INTO catalogs (name, path, kind, provider_ref) "
                                            "VALUES (?, '', 'lrcloud', ?)",
                                            {name, *catalog});
            // Without its row the scan would have no catalog to work for.
            if (!inserted) return add_refused(inserted.error().message);
        }
        // Left empty, this stores NULL for the whole library. Otherwise the nodes are stored as
        // they came, so a pick of "ALBUM:7" is kept with its prefix while the job below gets "7".
        std::optional<std::string> scope;
        if (!whole) scope = nlohmann::json(*albums).dump();
        (void)writer->execute("UPDATE catalogs SET import_scope = ? WHERE name = ?", {scope, name});
    }

    LrCloud job{name, whole ? std::nullopt
                                  : std::optional<std::vector<std::string>>(album_ids(*albums))};
    const std::uint64_t id = state.enqueue_batch_in_chain("lrcloud", name, std::move(job), chain);
    try_dispatch_next(state);
    // Asked after the dispatch attempt, so the answer reflects what that attempt did with the job.
    return nlohmann::json{{"ok", true}, {"name", name}, {"queued", state.is_queued(id)}};
}

} // namespace server
