// The compiled-in description of the application that both processes build first of all:
// identity, windows, deep-link schemes and the updater's feed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace startup {

/// A window the shell creates at start (hidden until shown).
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;
    bool decorations = true; ///< system title bar and frame
};

/// The signed updater's configuration: feed endpoints in the order they are tried, and the
/// public key that update packages must be signed with (empty when the build has none).
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

/// The whole context; pure data, immutable once built.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    /// URI schemes registered for deep links, in order.
    std::vector<std::string> deep_link_schemes;
    /// Plug-in configuration "updater"; nothing when the build configures no updater.
    std::optional<UpdaterConfig> updater;
};

/// Builds the application context from the values fixed at build time. Never fails. The caller
/// runs it on a thread with an 8 MiB stack, as the full context (with its embedded assets) needs.
AppContext build_app_context();

/// The first updater endpoint when the context has an updater with at least one endpoint.
std::optional<std::string> first_updater_endpoint(const AppContext& context);

} // namespace startup
