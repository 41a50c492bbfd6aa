// The source tree: folder counts of the live photos, animal counts per folder, parked counts
// per excluded folder.
#include "desktop/sources/source_tree.hpp"

#include "core/collections/folder_animal_counts.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_exclusions.hpp"
#include "desktop/sources/source_exclusions_park.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace server {

// Builds one source's folder listing from database rows rather than from a walk of the disk. It
// settles the kind and whether import is allowed, then joins two results by folder path: the photo
// counts decide which folders appear, and the animal counts only add detail to them. Parked photos
// of excluded folders are gathered separately and stay out of the total.
Result<Response> handle_source_tree(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::string name = query.required_text("name");
    if (auto read = query.finish(); !read) return read.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");

    // A name without a row (or a failed read) counts as a folder source.
    const std::optional<SourceKindPath> found = source_kind_path(state, name);
    const source::SourceKind kind = found ? found->kind : source::SourceKind::folder;
    if (!import_on(state, kind)) return Response::json(200, forbidden_source(kind).dump());

    // The ordered type keeps keys in insertion order. Setting the total to 0 here fixes its place
    // and serves the early return; the later assignment replaces the value without moving the key.
    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["name"] = name;
    answer["kind"] = source::kind_text(kind);
    answer["folders"] = nlohmann::ordered_json::array();
    answer["total"] = 0;
    if (kind == source::SourceKind::apple || kind == source::SourceKind::google)
        return Response::json(200, answer.dump());

    const float threshold = home_cache::detector_threshold(state);
    nlohmann::ordered_json excluded = nlohmann::ordered_json::array();
    {
        // This lease ends with its block, before the next block takes one, so the two are not held
        // together.
        auto conn = app->db.read_pool.lock();
        const std::vector<std::string> dirs = excluded_dirs(*conn, name);
        for (const auto& [path, photos] : parked_counts(*conn, name, dirs))
            excluded.push_back({{"path", path}, {"photos", photos}});
    }

    std::map<std::string, collections::FolderAnimalCount> animals;
    // Stays empty when the count query fails, which the loop below tests before each use.
    std::optional<db::QueryResult> folders;
    {
        auto conn = app->db.read_pool.lock();
        // A photo with a NULL folder and one with an empty folder text fall into the same group,
        // listed under the empty path.
        if (auto rows = conn->execute("SELECT COALESCE(rel_dir, '') AS d, COUNT(*) FROM images "
                                      "WHERE catalog = ? GROUP BY d ORDER BY d",
                                      {name}))
            folders = std::move(*rows);
        if (auto counts = collections::folder_animal_counts(*conn, name, threshold))
            for (collections::FolderAnimalCount& entry : *counts)
                animals[entry.rel_dir] = std::move(entry);
    }

    std::int64_t total = 0;
    for (std::size_t r = 0; folders && r < folders->row_count(); ++r) {
        std::optional<std::string> path = folders->get_text(r, 0);
        std::optional<std::int64_t> count = folders->get_int64(r, 1);
        // A skipped row adds to neither the list nor the total, so the total equals the sum of the
        // listed counts: folders of 3 and 5 photos give 8.
        if (!path || !count) continue;
        total += *count;
        nlohmann::ordered_json entry;
        entry["path"] = *path;
        entry["count"] = *count;
        // A folder without an animal entry gets 0 and an empty species list. The reverse case, an
        // animal entry without a counted folder, is not listed.
        const auto found = animals.find(*path);
        entry["aphotos"] = found == animals.end() ? 0 : found->second.photos;
        entry["species"] = found == animals.end() ? nlohmann::ordered_json::array()
                                                  : nlohmann::ordered_json(found->second.species);
        answer["folders"].push_back(std::move(entry));
    }
    answer["total"] = total;
    answer["excluded"] = std::move(excluded);
    return Response::json(200, answer.dump());
}

} // namespace server
