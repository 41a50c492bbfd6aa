// The Lightroom plug-in shipped with the application: where its folder lies and which version it
// declares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class Shell;
} // namespace shell

namespace lightroom {

/// The plug-in's folder name, shipped among the resources and installed in Lightroom's modules.
inline constexpr std::string_view PLUGIN_DIR_NAME = "Wrenlo.lrplugin";

/// The plug-in's file that declares its version.
inline constexpr std::string_view PLUGIN_INIT_FILE = "PluginInit.lua";

/// The shipped plug-in folder: "Wrenlo.lrplugin" in the shell's resources folder when that path
/// exists; otherwise the one beside the desktop sources this program was built from
/// ("<desktop sources>/../lightroom-plugin/Wrenlo.lrplugin"), whether or not it exists.
/// Never fails.
std::filesystem::path plugin_source_dir(const shell::Shell& app);

/// The version declared by the plug-in in `folder`: in its "PluginInit.lua", the first line that
/// holds "PLUGIN_VERSION", from its first double quote to the next one (or to the end of the
/// line). Nothing when the file is missing, unreadable or not UTF-8, when no line holds
/// "PLUGIN_VERSION", or when that first line has no double quote.
std::optional<std::string> plugin_version_in(const std::filesystem::path& folder);

/// The shipped plug-in's version: `plugin_version_in(plugin_source_dir(app))`.
std::optional<std::string> bundled_plugin_version(const shell::Shell& app);

} // namespace lightroom
