// GET "/geo/relief/status", POST "/geo/relief/download?part=", POST "/geo/relief/cancel". No
// bodies. The download runs in the background; the page follows it by polling the status, whose
// "download" object carries its state, counts and last error.
#include "desktop/terrain/relief_routes.hpp"

#include "core/net/http_client.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/terrain/relief_prefs_routes.hpp"
#include "terrain/download/download.hpp"
#include "terrain/terrain_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

Response relief_refusal(int status, std::string text) {
    return Response::json(status, nlohmann::json{{"error", std::move(text)}}.dump());
}

/// Where the packs would be fetched from: the variable, the setting, else the service's root.
terrain::TerrainResult<std::string> relief_address(ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return terrain::download::base_url();
    auto writer = app->db.writer.lock();
    return terrain::download::base_url(writer.conn());
}

/// "none" only when nothing names an address; a malformed one still fails with its own reason.
const char* relief_service(ServerState& state) {
    if (relief_address(state)) return "configured";
    const auto root = net::resource_service_root();
    return !root && root.error().code == Errc::unavailable ? "none" : "configured";
}

} // namespace

Read<ReliefDownloadQuery> read_relief_download_query(const Request& request) {
    auto fields = QueryFields::parse(request.query);
    ReliefDownloadQuery query{fields.required_text("part")};
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return query;
}

Result<Response> get_relief_status(ServerState& state, const Request&) {
    auto relief = terrain::state();
    const terrain::prefs::Prefs prefs = read_relief_prefs(state);
    nlohmann::json status = relief->status_object();
    status["active"] = relief->ready() && prefs.engine == "relief";
    // Without an address the page offers no download that could only fail.
    status["service"] = relief_service(state);
    return Response::json(200, status.dump());
}

Result<Response> post_relief_download(ServerState& state, const Request& request) {
    auto query = read_relief_download_query(request);
    if (!query) return query.error().response();
    if (query->part != "base" && query->part != "detail")
        return relief_refusal(400, "part : base ou detail");
    auto relief = terrain::state();
    if (relief->is_installed(query->part))
        return Response::json(200, R"({"alreadyInstalled":true,"started":false})");
    // Without an address the download still starts, and fails at once with the reason.
    if (auto refused = relief->start_download(query->part, relief_address(state)))
        return relief_refusal(409, std::move(*refused));
    return Response::json(202, R"({"started":true})");
}

Result<Response> post_relief_cancel(ServerState&, const Request&) {
    terrain::state()->cancel();
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
