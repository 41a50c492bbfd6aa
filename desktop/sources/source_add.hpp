// Adding a source and asking for a scan.
//   POST /source/add {"path"?, "kind"? = "folder", "albums"?: [..], "period"?: {"from","to"}}
//     -> {"ok": true, "name", "queued": bool} | {"ok": false, "error", "conflict"?}
//        | {"ok": false, "error": "program_folder", "folder", "folderKind": "data" | "backup" |
//           "resources" | "logs"} (the program's folder that holds it)
//   POST /source/scan {"name", "full"? = false, "selection"?: [..] | {"nodes": [..]},
//                      "whole"? = false, "chain"?}
//     -> {"ok": true, "name", "queued": bool} | {"ok": false, "error", "name"?}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;
struct BatchChain;

/// What an add or a rescan hands to the kinds whose links sit above the sources (Google Photos,
/// the Lightroom cloud); their answers are passed on as they are. The route table installs them
/// (at start-up, once; installing again replaces them); a kind without its link is refused.
struct ConnectedSourceLinks {
    std::function<nlohmann::json(const ServerState& state)> add_google;
    std::function<nlohmann::json(const ServerState& state,
                                 const std::optional<std::vector<std::string>>& albums)>
        add_lrcloud;
    std::function<nlohmann::json(const ServerState& state, std::string_view catalog, bool whole,
                                 const std::vector<std::string>& selection,
                                 const std::optional<BatchChain>& chain)>
        rescan_lrcloud;
};
void install_connected_source_links(ConnectedSourceLinks links);

/// The name of the first folder source whose root contains `path`, lies inside it or equals
/// it (component by component, byte for byte); nothing when none does or the query fails.
std::optional<std::string> overlapping_folder_source(db::Connection& conn, std::string_view path);

/// The members of a POST /source/add body, read once.
struct SourceAddBody {
    std::optional<std::string> kind; ///< "folder" when absent
    std::optional<std::string> path;
    std::optional<std::vector<std::string>> albums;
    std::optional<std::pair<std::string, std::string>> period; ///< from, to
};

/// The answer of POST /source/add for a body already read; `kind_label` receives the text form
/// of the kind asked for.
nlohmann::json handle_source_add(const ServerState& state, const SourceAddBody& body,
                                 std::string& kind_label);

/// POST /source/add: `handle_source_add`, then the usage event of a successful add.
Result<Response> handle_source_add_tracked(ServerState& state, const Request& request);

/// POST /source/scan.
Result<Response> handle_source_scan(ServerState& state, const Request& request);

} // namespace server
