// The catalog list.
#include "desktop/sources/catalogs.hpp"

#include "core/applog/applog.hpp"
#include "core/database/index_repair.hpp"
#include "core/source_health/reachability.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/apple_photos.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace server {
namespace {

/// Kinds that are reached through their own link, never by a path probe.
bool catalog_kind_without_probe(std::string_view kind) {
    // Used only to choose the paths to probe. `collect_source_entries` lists the same kinds again,
    // except that it ties "apple" to `apple_online`, so a new kind of this sort has to be added in
    // both places.
    return kind == "apple" || kind == "google" || kind == "havrel" || kind == "lrcloud" ||
           kind == "independent";
}

} // namespace

std::vector<nlohmann::json> collect_source_entries(std::map<std::string, CatalogEntry> catalogs,
                                                   const SourceEntryContext& context) {
    std::vector<nlohmann::json> entries;
    for (auto& [name, entry] : catalogs) {
        bool reachable = false;
        const std::string& kind = entry.kind;
        if (kind == "apple" && context.apple_online) {
            reachable = true;
        } else if (kind == "google" || kind == "havrel" || kind == "lrcloud" ||
                   kind == "independent") {
            reachable = true;
        } else if (entry.path && !entry.path->empty()) {
            // Without a reachability record a catalog that has a path counts as reachable. One
            // with no path, or an empty one, skips this branch and stays unreachable.
            reachable = context.reachability == nullptr ||
                        context.reachability->reachable(std::filesystem::path(*entry.path));
        }
        bool importable = false;
        // An empty Lightroom catalog is listed only if it can be imported now: its file is
        // reachable, or Lightroom is connected with it open. On an unplugged drive it drops out of
        // the list, while the same catalog with one photo stays in it with `reachable: false`.
        if (kind == "lightroom" && entry.photos == 0) {
            if (reachable)
                importable = true;
            else if (context.connected_catalog && *context.connected_catalog == name)
                importable = true;
            else
                continue;
        }
        nlohmann::json out;
        out["name"] = name;
        out["path"] = entry.path ? nlohmann::json(*entry.path) : nlohmann::json(nullptr);
        out["images"] = entry.photos;
        out["active"] = context.open_catalog && *context.open_catalog == name;
        out["reachable"] = reachable;
        out["kind"] = kind;
        // Null means that the question does not apply to this kind; false is kept for a folder
        // without a scan summary.
        out["scanned"] = kind == "folder" ? nlohmann::json(context.scanned_folders.contains(name))
                                          : nlohmann::json(nullptr);
        out["importable"] = importable;
        entries.push_back(std::move(out));
    }
    return entries;
}

nlohmann::json handle_catalogs(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr)
        return nlohmann::json{{"catalogs", nlohmann::json::array()}, {"dbFatal", true}};
    const std::optional<std::string> open_catalog = app->lr_open_catalog.get();

    std::map<std::string, CatalogEntry> catalogs;
    std::set<std::string> scanned;
    std::vector<std::string> apple_sample;
    {
        // The pooled reader is held for this block only and given back before the paths are
        // probed, as a slow drive should not keep a database connection busy.
        auto reader = app->db.read_pool.lock();
        // The queries below skip over their own failure, so a dead database would look like an
        // empty library. This probe tells the two apart.
        if (!reader->query("SELECT 1")) {
            bool was = false;
            // The exchange succeeds only for the request that turns the flag from false to true.
            // That one logs and notes the failure; requests that find the flag set just answer
            // `dbFatal`.
            if (db::DB_FATAL.compare_exchange_strong(was, true)) {
                applog::durable("/catalogs: la base ne répond plus — instance DuckDB invalidée, "
                                "une relance est nécessaire");
                db::note_db_fatal("/catalogs");
            }
            return nlohmann::json{{"catalogs", nlohmann::json::array()}, {"dbFatal", true}};
        }
        if (auto rows = reader->query("SELECT catalog, COUNT(DISTINCT id) FROM images WHERE "
                                      "catalog IS NOT NULL AND catalog <> '' GROUP BY catalog")) {
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto name = rows->get_text(r, 0);
                auto count = rows->get_int64(r, 1);
                if (!name || !count) continue;
                catalogs[*name].photos = *count;
            }
        }
        if (auto rows =
                reader->query("SELECT name, path, COALESCE(kind,'lightroom') FROM catalogs")) {
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto name = rows->get_text(r, 0);
                auto kind = rows->get_text(r, 2);
                if (!name || !kind) continue;
                // Completes the entry made by the photo count, or creates one with no photos.
                // Either table is enough to bring a catalog into the list.
                CatalogEntry& entry = catalogs[*name];
                entry.path = rows->get_text(r, 1);
                entry.kind = std::move(*kind);
            }
        }
        // Adds the open catalog when neither query knew it; `try_emplace` leaves an entry that
        // already exists untouched.
        if (open_catalog && !open_catalog->empty()) catalogs.try_emplace(*open_catalog);
        if (auto rows = reader->query("SELECT catalog FROM folder_scan_summary")) {
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto name = rows->get_text(r, 0)) scanned.insert(std::move(*name));
        }
        // One sample is enough because the context holds a single `apple_online` flag, which
        // applies to each entry of that kind.
        for (const auto& [name, entry] : catalogs) {
            if (entry.kind != "apple") continue;
            apple_sample = apple_online_sample(*reader, name);
            break;
        }
    }

    std::vector<std::filesystem::path> probes;
    for (const auto& [name, entry] : catalogs)
        if (!catalog_kind_without_probe(entry.kind) && entry.path && !entry.path->empty())
            probes.emplace_back(*entry.path);
    // Has to come before `collect_source_entries`, which reads its answers from this same record.
    source_health::Reachability::refresh(app->reachability, probes, std::chrono::milliseconds(150));

    SourceEntryContext context;
    context.apple_online = apple_source_online(apple_sample);
    context.reachability = app->reachability.get();
    // An open catalog counts as connected only while the link to Lightroom is up. This is what
    // keeps an empty catalog importable when its file cannot be reached.
    if (open_catalog && !open_catalog->empty() && lr_is_connected(state))
        context.connected_catalog = open_catalog;
    context.open_catalog = open_catalog;
    context.scanned_folders = std::move(scanned);

    std::vector<nlohmann::json> entries = collect_source_entries(std::move(catalogs), context);
    // The entries arrive in name order from the map, and a stable sort keeps that order within
    // both groups. A folder A, an independent B and a Lightroom C come out as A, C, B.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const bool a_loose = a["kind"] == "independent";
        const bool b_loose = b["kind"] == "independent";
        return !a_loose && b_loose;
    });
    nlohmann::json answer;
    answer["catalogs"] = std::move(entries);
    answer["active"] = open_catalog ? nlohmann::json(*open_catalog) : nlohmann::json(nullptr);
    return answer;
}

Result<Response> get_catalogs(ServerState& state, const Request&) {
    return Response::json(200, handle_catalogs(state).dump());
}

} // namespace server
