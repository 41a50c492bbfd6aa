// Bodies of the Lightroom desktop commands over the state's Lightroom host.
#include "desktop/lightroom/lightroom_commands.hpp"

#include "desktop/lightroom/process_control.hpp"
#include "desktop/lightroom/plugin_files.hpp"
#include "desktop/lightroom/program_discovery.hpp"
#include "desktop/platform/lightroom_host.hpp"

#include <nlohmann/json.hpp>

namespace lightroom_commands {

namespace {

// Carries page commands to the Lightroom functions and turns their results into JSON answers.
// Nothing is kept between calls: what a command needs comes from the app or the state in its call.
// An operation that can fail hands its error to reject, while a missing optional value is an
// ordinary answer and goes through or_null as JSON null.
template <class T> nlohmann::json or_null(const std::optional<T>& value) {
    // Both arms are built as json because the conditional needs one common type; a bare nullptr
    // would not match the value's type.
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
    // Success has no value to report, so null stands for it; a failure has already left through
    // reject.
    return nlohmann::json(nullptr);
}

Outcome pick_lrcat(const Call& call) {
    auto chosen = lightroom::pick_lrcat(*server::lightroom_host(call.state));
    if (!chosen) return desktop_commands::reject(chosen.error());
    return nlohmann::json(*chosen);
}

} // namespace lightroom_commands
