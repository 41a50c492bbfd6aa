// The compiled-in description of the application that both processes build first of all:
// identity, windows, build folders, icons, plug-in settings, security options, the shell's
// access tables and the embedded asset table.
#pragma once

#include "desktop/app_assets/asset_table.hpp"
#include "desktop/shell/capabilities.hpp"

#include <cstdint>
#include <optional>
#include <span>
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
    // The shell's defaults, the same for every declared window.
    bool visible = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool drag_drop = true;
    bool shadow = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool use_https_scheme = false; ///< the application origin uses plain http
};

/// A semantic version.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemVer&) const = default;
};

/// Reads "major.minor.patch[-pre][+build]"; nothing when the text is no such version.
std::optional<SemVer> parse_semver(std::string_view text);

/// The shell's security options: no content-security policy, no extra headers, no isolation
/// frame, no frozen prototype, no file-access protocol, no injected global script object.
struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool inject_global_api = false;
    bool isolation_pattern = false;
    /// Capabilities to apply; empty means every compiled one (there is one).
    std::vector<std::string> capabilities;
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
    SemVer semver;
    std::string identifier;
    std::string authors;
    std::string description;
    std::vector<WindowConfig> windows;
    /// URI schemes registered for deep links, in order.
    std::vector<std::string> deep_link_schemes;
    /// Plug-in configuration "updater"; nothing when the build configures no updater.
    std::optional<UpdaterConfig> updater;
    /// Where development builds load the page from; release builds never do.
    std::string dev_url;
    /// The front-end build folder, relative to the desktop application's folder.
    std::string frontend_dist;
    /// Bundle icons, in order.
    std::vector<std::string> bundle_icons;
    /// The default window icon: 32 x 32 RGBA, 8 bits per channel (4,096 bytes).
    std::vector<std::uint8_t> window_icon_rgba;
    SecurityConfig security;
    /// The shell's access table (the one capability's grants).
    std::span<const shell::Grant> grants;
    /// The embedded pages; never null once built.
    const app_assets::AssetTable* assets = nullptr;
};

/// Builds the application context from the values fixed at build time around `assets`, which
/// must outlive it. Never fails. The caller runs it on a thread with an 8 MiB stack.
AppContext build_app_context(const app_assets::AssetTable& assets);

/// The first updater endpoint when the context has an updater with at least one endpoint.
std::optional<std::string> first_updater_endpoint(const AppContext& context);

} // namespace startup
