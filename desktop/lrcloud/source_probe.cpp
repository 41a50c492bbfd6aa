// The album probe of development builds: it writes a test folder and album into the user's
// cloud catalog, adds, lists, removes and re-adds one analysed photo, and reports every call;
// its cleanup deletes what it created at the top level. Other builds refuse both routes before
// anything, since the probe writes into the user's real catalog.
#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/lrcloud/cloud_routes.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#ifndef WRENLO_DEV_BUILD
// A build that does not define the macro counts as a normal build, so the probe has to be switched
// on explicitly.
#define WRENLO_DEV_BUILD 0
#endif

namespace server {
namespace {

using nlohmann::json;

// Setting that holds the ids for the cleanup, as a JSON array of strings.
constexpr const char* PROBE_SETTING = "lrcloud_album_probe_ids";
// Limit for the DELETE requests the probe sends itself through `send_req`.
constexpr auto PROBE_TIMEOUT = std::chrono::seconds(60);

Response probe_reply(const json& body) {
    return Response::json(200, body.dump());
}

json debug_only() {
    return {{"ok", false}, {"error", "debug_only"}};
}

// The stored ids; an unreadable value is the empty list. The caller holds the writer.
std::vector<std::string> stored_probe_ids(db::Connection& conn) {
    // With exceptions switched off, broken JSON gives a discarded value, which the array check
    // below turns into the empty list.
    auto parsed = json::parse(database_migrations::get_setting(conn, PROBE_SETTING, "[]"), nullptr,
                              false);
    std::vector<std::string> ids;
    if (!parsed.is_array()) return ids;
    for (const auto& item : parsed) {
        // One entry that is not a string voids the whole list: ["a", 3] gives no ids, not just
        // "a".
        if (!item.is_string()) return {};
        ids.push_back(item.get<std::string>());
    }
    return ids;
}

// Records one step: its JSON in the report and a line in the log.
class Steps {
public:
    // The request has already run when this is called, as its outcome is an argument. The result
    // is used only on success, otherwise the error text takes its place. The return value lets
    // `album_probe` decide which later steps make sense.
    template <class T>
    bool record(std::string label, const ApiResult<T>& outcome, const json& result) {
        json step{{"step", std::move(label)}, {"ok", outcome.has_value()}};
        if (outcome)
            step["result"] = result;
        else
            step["error"] = outcome.error().display();
        // Logged step by step, so the log already holds the earlier steps if the probe does not
        // reach its report.
        applog::durable("lrcloud album probe: " + step.dump());
        steps_.push_back(std::move(step));
        return outcome.has_value();
    }
    // Moves the report out, so it is called once, after the last step.
    json take() { return std::move(steps_); }

private:
    json steps_ = json::array();
};

// First column of the first row. No database, a failed query, no row and a NULL all give nothing.
// It locks the writer itself, so the caller must not hold it.
std::optional<std::string> first_text(const ServerState& state, std::string_view sql,
                                      const std::vector<db::Param>& params) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto writer = app->db.writer.lock();
    auto rows = writer->execute(sql, params);
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

// Removes one asset from an album and returns which request form worked, "path" or "query", so the
// report shows what the service accepts.
ApiResult<std::string> remove_from_album(const Client& api,
                                         const std::string& catalog, const std::string& album,
                                         const std::string& asset) {
    const std::string root = api.base() + "/catalogs/" + enc(catalog) + "/albums/" + enc(album);
    auto by_path = api.send_req("DELETE", root + "/assets/" + enc(asset), nullptr, PROBE_TIMEOUT,
                                never());
    if (by_path) return std::string("path");
    const ApiError& error = by_path.error();
    // Only answers that may mean the path form is not accepted lead to the second form. Others,
    // such as status 500, are returned at once, as another address would not help.
    const bool try_query = error.kind == ApiError::Kind::CatalogChanged ||
                           error.kind == ApiError::Kind::NotFound ||
                           (error.kind == ApiError::Kind::Http &&
                            (error.status == 400 || error.status == 405));
    if (!try_query) return std::unexpected(error);
    auto by_query = api.send_req("DELETE", root + "/assets?asset_ids=" + enc(asset), nullptr,
                                 PROBE_TIMEOUT, never());
    // When both forms fail, the error of the second is the one reported.
    if (!by_query) return std::unexpected(by_query.error());
    return std::string("query");
}

json project_albums_json(const std::vector<ProjectAlbum>& albums) {
    json out = json::array();
    for (const auto& a : albums)
        out.push_back({{"id", a.id},
                       {"name", a.name},
                       {"subtype", a.subtype},
                       {"parent", a.parent ? json(*a.parent) : json()}});
    return out;
}

} // namespace

bool dev_build() {
    return WRENLO_DEV_BUILD != 0;
}

// Adds one id to the stored list. Reading and writing back happen under one lock, so an id added
// by another call in between is not lost.
void remember_probe_album(const ServerState& state, const std::string& album_id) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto writer = app->db.writer.lock();
    auto ids = stored_probe_ids(writer.conn());
    ids.push_back(album_id);
    (void)database_migrations::set_setting(writer.conn(), PROBE_SETTING, json(ids).dump());
}

// Runs the probe from start to end. Later steps depend on what was created, but a failed step does
// not stop the run: the reply's "ok" says that the probe ran, and each step carries its own
// outcome. Ids come from `new_id`, so the caller decides how they are made.
json album_probe(const ServerState& state, const std::optional<std::string>& requested,
                 const std::function<std::string()>& new_id) {
    auto api = client(state);
    if (!api) return {{"ok", false}, {"error", "lrcloud_not_configured"}};
    auto catalog = api->catalog_id(never());
    if (!catalog)
        return {{"ok", false},
                {"error", api_error_code(catalog.error())},
                {"detail", catalog.error().display()}};

    // Without a requested photo, the cloud photo with the highest row id is used.
    std::optional<std::string> photo = requested;
    if (!photo)
        photo = first_text(state, "SELECT lr_id FROM images WHERE lr_id LIKE 'lc:%' ORDER BY id "
                                  "DESC LIMIT 1",
                           {});
    // The first validated species on that photo names the album; without one the name ends in
    // "species".
    std::optional<std::string> label;
    if (photo)
        label = first_text(state,
                           "SELECT d.validated_species FROM detections d JOIN images i ON i.id = "
                           "d.image_id WHERE i.lr_id = ? AND d.validated_species IS NOT NULL "
                           "ORDER BY d.id LIMIT 1",
                           {*photo});
    // A requested id has not passed the LIKE filter above, so the prefix is checked here before it
    // is cut off: "lc:abc" becomes the asset "abc".
    if (!photo || photo->size() <= 2 || !photo->starts_with("lc:"))
        return {{"ok", false}, {"error", "no_lrcloud_photo"}};
    const std::string asset = photo->substr(3);
    const std::string album_name =
        "Probe — " + (label ? taxonomy::binomial_of_label(*label) : std::string("species"));

    Steps steps;
    // The id is chosen before the call, so the same value serves the request, the report and the
    // cleanup list.
    const std::string folder = new_id();
    const bool has_folder = steps.record(
        "create folder (project_set) « Wrenlo (probe) »",
        api->create_album(*catalog, folder, "Wrenlo (probe)", std::nullopt, true, never()), folder);
    // Noted right after creation, so the cleanup can find the folder even if the run ends early.
    if (has_folder) remember_probe_album(state, folder);

    const std::string album = new_id();
    // If the folder could not be made, the album is created without a parent so that the photo
    // steps can still run.
    const bool has_album = steps.record(
        "create album (project) « " + album_name + "» in the folder",
        api->create_album(*catalog, album, album_name,
                          has_folder ? std::optional<std::string>(folder) : std::nullopt, false,
                          never()),
        album);
    // An album inside the folder needs no entry of its own, since the cleanup deletes a folder
    // with its child albums. Only one that ended up at the top level is noted.
    if (has_album && !has_folder) remember_probe_album(state, album);

    if (has_album) {
        const std::vector<std::string> one{asset};
        steps.record("add the photo", api->add_to_album(*catalog, album, one, never()), asset);
        // Repeated on purpose, to record how the service answers when the photo is already in the
        // album.
        steps.record("add the same photo again", api->add_to_album(*catalog, album, one, never()),
                     "ok");
        auto listed = api->project_albums(*catalog, never());
        steps.record("list project albums and folders", listed,
                     listed ? project_albums_json(*listed) : json());
        // Read before and after the removal, so the report shows whether the photo really left the
        // album and not just that the request was accepted.
        auto content = api->album_asset_ids(*catalog, album, never());
        steps.record("album content", content, content ? json(*content) : json());
        auto removed = remove_from_album(*api, *catalog, album, asset);
        steps.record("remove the photo (undocumented endpoint)", removed,
                     removed ? json(*removed) : json());
        auto after = api->album_asset_ids(*catalog, album, never());
        steps.record("album content after removal", after, after ? json(*after) : json());
        // The run ends with the photo in the album again, where it stays until the cleanup.
        steps.record("add the photo back", api->add_to_album(*catalog, album, one, never()), "ok");
    }
    if (has_folder) {
        // Not noted for the cleanup either, because it lies inside the folder.
        const std::string sub = new_id();
        steps.record("create a folder inside the folder",
                     api->create_album(*catalog, sub, "Sub-folder (probe)", folder, true, never()),
                     sub);
    }
    return {{"ok", true}, {"catalog", *catalog}, {"photo", *photo}, {"steps", steps.take()}};
}

// Deletes the noted albums and folders from the cloud catalog and reports each one by id.
json album_probe_cleanup(const ServerState& state) {
    AppState* app = state.app();
    auto api = client(state);
    if (app == nullptr || !api) return {{"ok", false}, {"error", "lrcloud_not_configured"}};
    auto catalog = api->catalog_id(never());
    if (!catalog)
        return {{"ok", false},
                {"error", api_error_code(catalog.error())},
                {"detail", catalog.error().display()}};
    std::vector<std::string> ids;
    {
        // The ids are copied out and the lock released, so the database is not blocked during the
        // DELETE requests, each of which may take up to the timeout.
        auto writer = app->db.writer.lock();
        ids = stored_probe_ids(writer.conn());
    }
    json deleted = json::array();
    // A failed deletion is put in the report and the loop goes on, so one bad id does not keep the
    // others from being tried.
    for (const auto& id : ids) {
        auto done = api->send_req("DELETE",
                                  api->base() + "/catalogs/" + enc(*catalog) +
                                      "/albums/" + enc(id) + "?child_albums=true",
                                  nullptr, PROBE_TIMEOUT, never());
        deleted.push_back({{"id", id},
                           {"ok", done.has_value()},
                           {"error", done ? json() : json(done.error().display())}});
    }
    {
        auto writer = app->db.writer.lock();
        (void)database_migrations::set_setting(writer.conn(), PROBE_SETTING, "[]");
    }
    return {{"ok", true}, {"deleted", std::move(deleted)}};
}

Result<Response> handle_album_probe(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    if (!dev_build()) return probe_reply(debug_only());
    std::optional<std::string> lr_id;
    // A body that is not an object, or an `lr_id` that is missing or not a string, leaves the
    // choice of photo to `album_probe`.
    if (body->is_object())
        if (auto it = body->find("lr_id"); it != body->end() && it->is_string())
            lr_id = it->get<std::string>();
    return probe_reply(album_probe(state, lr_id, new_album_id));
}

Result<Response> handle_album_probe_cleanup(ServerState& state, const Request&) {
    if (!dev_build()) return probe_reply(debug_only());
    return probe_reply(album_probe_cleanup(state));
}

} // namespace server
