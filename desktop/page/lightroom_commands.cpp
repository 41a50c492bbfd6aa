// Bodies of the Lightroom desktop commands over the state's Lightroom host.
#include "desktop/page/lightroom_commands.hpp"

#include "desktop/lightroom/pending_action.hpp"
#include "desktop/lightroom/plugin_files.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/platform/program_discovery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lightroom_commands {

namespace {

template <class T> nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

Outcome install_lr_plugin(const Call& call) {
    auto installed = lightroom::install_lr_plugin(call.app, *server::lightroom_host(call.state));
    if (!installed) return desktop_commands::reject(installed.error());
    return nlohmann::json(*installed);
}

Outcome installed_plugin_outdated(const Call& call) {
    return nlohmann::json(
        lightroom::installed_plugin_outdated(call.app, *server::lightroom_host(call.state)));
}

Outcome bundled_plugin_version_cmd(const Call& call) {
    return or_null(lightroom::bundled_plugin_version(call.app));
}

Outcome lr_plugin_installed(const Call& call) {
    return nlohmann::json(lightroom::lr_plugin_installed(*server::lightroom_host(call.state)));
}

Outcome lr_plugin_path(const Call& call) {
    return or_null(lightroom::lr_plugin_path(*server::lightroom_host(call.state)));
}

Outcome restart_lr(const Call& call) {
    auto restarted = server::restart_lr(*server::lightroom_host(call.state));
    if (!restarted) return desktop_commands::reject(restarted.error());
    return nlohmann::json(nullptr);
}

Outcome pick_lrcat(const Call& call) {
    auto chosen = lightroom::pick_lrcat(*server::lightroom_host(call.state));
    if (!chosen) return desktop_commands::reject(chosen.error());
    return nlohmann::json(*chosen);
}

Outcome lr_running(const Call& call) {
    return nlohmann::json(server::lr_process_running(*server::lightroom_host(call.state)));
}

Outcome launch_lr(const Call& call) {
    auto started = server::start_lightroom(*server::lightroom_host(call.state));
    if (!started) return desktop_commands::reject(started.error());
    return nlohmann::json(nullptr);
}

Outcome push_lr_action(const Call& call) {
    auto value = call.args.value("action");
    if (!value) return desktop_commands::reject(value.error());
    auto action = server::pending_action_from_json(*value);
    if (!action) return std::unexpected(fmt::format("invalid action: {}", action.error().message));
    call.state.push_action(std::move(*action));
    return nlohmann::json(nullptr);
}

} // namespace lightroom_commands
