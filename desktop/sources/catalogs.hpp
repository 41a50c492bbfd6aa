// GET /catalogs: every photo source with its kind, path, photo count and reachability.
//   answer: {"catalogs": [{"name","path","images","active","reachable","kind","scanned",
//            "importable"}...], "active": name|null}; {"catalogs": [], "dbFatal": true} when the
//            database no longer answers.
#pragma once

#include "desktop/server/request.hpp"
#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace source_health {
class Reachability;
} // namespace source_health

namespace server {

class ServerState;

/// One source of the merged catalog map.
struct CatalogEntry {
    std::optional<std::string> path;
    std::int64_t photos = 0;
    std::string kind = "lightroom";
};

/// What the entry builder needs besides the map.
struct SourceEntryContext {
    bool apple_online = true;
    const source_health::Reachability* reachability = nullptr; ///< null: every path reachable
    std::optional<std::string> connected_catalog; ///< open catalog while the plug-in is connected
    std::optional<std::string> open_catalog;      ///< open catalog as last reported
    std::set<std::string> scanned_folders;
};

/// The JSON entries in map order, Lightroom catalogs without photos and unreachable left out
/// (unless the connected plug-in has that catalog open). Never fails.
std::vector<nlohmann::json> collect_source_entries(std::map<std::string, CatalogEntry> catalogs,
                                                   const SourceEntryContext& context);

/// The answer of GET /catalogs (also the partner API's source list). Never fails: a database
/// that does not answer gives {"catalogs": [], "dbFatal": true}, logged once per process.
nlohmann::json handle_catalogs(const ServerState& state);

/// GET /catalogs.
Result<Response> get_catalogs(ServerState& state, const Request& request);

} // namespace server
