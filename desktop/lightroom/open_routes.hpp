// Lightroom and the page opening each other: the plug-in's open-in-app request and its claim by
// the page, raising the window, the page's catalog open, and the plug-in's open result.
#pragma once

#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>

namespace server {

/// The open-in-app operation: notes the catalog the plug-in names (only without an origin and
/// with a non-empty catalog; an empty catalog_path keeps the known path), refiles under it
/// those photos still under the placeholder catalog (under the writer, before the page is
/// told), then queues the request for the page. Answers {"count": ids kept, "ok": true}.
nlohmann::json handle_open_in_wrenlo(const ServerState& state, const OpenInWrenloBody& body);

/// POST "/open-in-wrenlo": the operation above over the JSON body.
Result<Response> post_open_in_wrenlo(ServerState& state, const Request& request);

/// Takes the pending open out of `slot` and gives it back when fewer than 60 whole seconds
/// passed between its request and `now`; the slot is empty afterwards either way.
std::optional<PendingOpen> take_fresh_pending_open(rt::Locked<std::optional<PendingOpen>>& slot,
                                                   std::chrono::steady_clock::time_point now);

/// POST "/open-in-wrenlo/claim": {"ok": true, "pending": null | {"focus", "lrIds", "origin"}}.
Result<Response> handle_open_in_wrenlo_claim(ServerState& state, const Request& request);

/// POST "/bring-to-front": raises the main window through the page events; {"ok": true}.
Result<Response> handle_bring_to_front(ServerState& state, const Request& request);

/// The catalog open: the body's path when non-empty, else the path of the catalogs row named
/// `name`, opened with the busy guard set; {"error": "unknown catalog path", "ok": false}
/// when neither gives a path. Logs its request and answer. Blocking.
nlohmann::json handle_catalog_open(const ServerState& state, const CatalogOpenBody& body);

/// POST "/catalog/open": `handle_catalog_open`, its answer counted as an added Lightroom source
/// when it succeeded.
Result<Response> handle_catalog_open_tracked(ServerState& state, const Request& request);

/// POST "/lightroom/open-result": logs what the plug-in found of an open-in-Lightroom action and
/// tells the page when photos are missing; {"ok": true}.
Result<Response> handle_lightroom_open_result(ServerState& state, const Request& request);

} // namespace server
