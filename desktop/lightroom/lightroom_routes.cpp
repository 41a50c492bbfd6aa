// POST /lightroom/wake -> {"ok": true}
// POST /lightroom/launch -> {"already_running": true, "ok": true} | {"ok": true}
//                         | {"detail": "...", "error": "lr_launch_failed", "ok": false}
// Both answer 200; neither reads a body. Handlers already run on a blocking thread, so the
// probe and the launch wait block only that thread.
#include "desktop/lightroom/lightroom_routes.hpp"

#include "core/applog/applog.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>

namespace server {

namespace {

Response json_answer(const nlohmann::json& body) {
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json launch_failed(const std::string& detail) {
    return {{"ok", false}, {"error", "lr_launch_failed"}, {"detail", detail}};
}

} // namespace

Result<Response> post_lightroom_wake(ServerState& state, const Request&) {
    applog::durable(
        "Lightroom plugin: the user asked to reconnect — bringing Lightroom to the front");
    activate_lightroom(lightroom_host(state));
    return json_answer({{"ok", true}});
}

Result<Response> post_lightroom_launch(ServerState& state, const Request&) {
    auto host = lightroom_host(state);
    std::optional<bool> probe;
    try {
        probe = lr_process_probe(*host);
    } catch (const std::exception&) {
        probe.reset(); // a probe that failed as a task counts as undetermined
    }
    if (probe == std::optional<bool>(true)) {
        open_in_lr_log("lightroom/launch: Lightroom already running — brought forward");
        activate_lightroom(host);
        return json_answer({{"ok", true}, {"already_running", true}});
    }

    open_in_lr_log(fmt::format(
        "lightroom/launch: Lightroom not running (probe {}) — launching without a catalog",
        probe_text(probe)));
    Result<void> launched;
    try {
        launched = launch_lightroom(*host, std::nullopt);
    } catch (const std::exception& e) {
        // A library's text from a failed task is for the log; the page gets the sentence.
        open_in_lr_log(fmt::format("lightroom/launch: the launch task failed: {}", e.what()));
        return json_answer(launch_failed("Lightroom could not be started"));
    }
    if (!launched) {
        open_in_lr_log(fmt::format("lightroom/launch: failed: {}", launched.error().message));
        return json_answer(launch_failed(launched.error().message));
    }
    return json_answer({{"ok", true}});
}

} // namespace server
