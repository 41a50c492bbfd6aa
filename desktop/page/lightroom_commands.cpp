// Bodies of the Lightroom desktop commands over the state's Lightroom host.
#include "desktop/page/lightroom_commands.hpp"

#include "desktop/lightroom/pending_action.hpp"
#include "desktop/lightroom/plugin_files.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/platform/program_discovery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {

namespace {

// Sends a missing value as JSON null, so the page can tell "there is none" from an empty text.
template <class T> nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

// The installer needs the shell as well as the host; the queries below that take only the host
// depend on the state alone.
Outcome install_lr_plugin_command(const Call& call) {
    auto installed = install_lr_plugin(call.app, *server::lightroom_host(call.state));
    if (!installed) return reject(installed.error());
    return nlohmann::json(*installed);
}

Outcome installed_plugin_outdated_command(const Call& call) {
    return nlohmann::json(
        installed_plugin_outdated(call.app, *server::lightroom_host(call.state)));
}

Outcome bundled_plugin_version_cmd(const Call& call) {
    return or_null(bundled_plugin_version(call.app));
}

Outcome lr_plugin_installed_command(const Call& call) {
    return nlohmann::json(lr_plugin_installed(*server::lightroom_host(call.state)));
}

Outcome lr_plugin_path_command(const Call& call) {
    return or_null(lr_plugin_path(*server::lightroom_host(call.state)));
}

// Success has no value to report, so null stands for it and a failure arrives as a rejection.
Outcome restart_lr_command(const Call& call) {
    auto restarted = server::restart_lr(*server::lightroom_host(call.state));
    if (!restarted) return reject(restarted.error());
    return nlohmann::json(nullptr);
}

Outcome pick_lrcat_command(const Call& call) {
    auto chosen = platform::pick_lrcat(*server::lightroom_host(call.state));
    if (!chosen) return reject(chosen.error());
    return nlohmann::json(*chosen);
}

Outcome lr_running(const Call& call) {
    return nlohmann::json(server::lr_process_running(*server::lightroom_host(call.state)));
}

Outcome launch_lr(const Call& call) {
    auto started = server::start_lightroom(*server::lightroom_host(call.state));
    if (!started) return reject(started.error());
    return nlohmann::json(nullptr);
}

// An absent "action" is rejected by the argument reader. One that is present but null gets past
// it, and pending_action_from_json decides on it.
Outcome push_lr_action(const Call& call) {
    auto value = call.args.value("action");
    if (!value) return reject(value.error());
    auto action = server::pending_action_from_json(*value);
    // Built by hand because reject would pass the reader's message on without the "invalid action"
    // prefix.
    if (!action) return std::unexpected(fmt::format("invalid action: {}", action.error().message));
    // Reached only with a fully parsed action, so a malformed one leaves the queue unchanged.
    call.state.push_action(std::move(*action));
    return nlohmann::json(nullptr);
}

} // namespace server
