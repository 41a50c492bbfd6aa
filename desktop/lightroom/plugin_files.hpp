// The Lightroom plug-in shipped with the application: where its folder lies, which version it
// declares, whether Lightroom has it installed and up to date, and its installation.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
class LightroomHost;
} // namespace platform

namespace shell {
class Shell;
} // namespace shell

namespace server {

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

/// Lightroom's Modules folder on `host`; nothing when it has none.
std::optional<std::filesystem::path> lr_modules_dir(platform::LightroomHost& host);

/// Whether "Wrenlo.lrplugin/PluginInit.lua" exists in the Modules folder. Never fails.
bool lr_plugin_installed(platform::LightroomHost& host);

/// The installed plug-in folder as text when its "PluginInit.lua" exists; nothing otherwise.
std::optional<std::string> lr_plugin_path(platform::LightroomHost& host);

/// One regular file of a plug-in tree: its path relative to the root ("/" separated) and its
/// full path.
using PluginFile = std::pair<std::string, std::filesystem::path>;

/// Adds every regular file under `folder` (descending into folders; links of any kind left out
/// and not followed) to `list`. False at the first listing error, unreadable entry, or path
/// outside `root`.
bool collect_plugin_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                          std::vector<PluginFile>& list);

/// The SHA-256 of a plug-in tree in 64 lower-case hexadecimal digits, over its files sorted by
/// relative path: the path, a zero byte, the size (64-bit little-endian) and the bytes of each.
/// Times, links and empty folders do not count. Nothing when any part cannot be listed or read.
std::optional<std::string> plugin_dir_digest(const std::filesystem::path& folder);

/// Copies the tree `source` into `target` (created with its parents), file by file, each flushed
/// to disk. Links are skipped: following one could bring a file from outside the plug-in into
/// Lightroom's folder. Fails with the first error (Errc::io); what was copied stays.
Result<void> copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

/// The file operations of a replacement, replaceable to inject failures.
struct SwapOps {
    std::function<Result<void>(const std::filesystem::path& source,
                               const std::filesystem::path& target)>
        copy = &copy_dir;
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename;
};

/// Replaces the folder `target` by a copy of `source` through the siblings "<name>.new" and
/// "<name>.old", restoring a previous copy left aside by an interrupted run first. `target` is
/// always either the whole previous copy or the whole new one. Fails with the text of the step
/// that failed (Errc::io).
Result<void> replace_dir_swapping(const std::filesystem::path& source,
                                  const std::filesystem::path& target, const SwapOps& ops = {});

/// Whether the installed plug-in differs from the shipped one: by content digest when both can
/// be read, else by version text. False without a Modules folder or an installed version.
bool installed_plugin_outdated(const shell::Shell& app, platform::LightroomHost& host);

/// Installs the shipped plug-in into Lightroom's Modules folder (whatever its version); returns
/// the installed folder as text. Fails with the message for the page: no shipped folder, no
/// Modules folder, no trace of Lightroom, the Modules folder not creatable, or the replacement's
/// own text. Installs are serialised within the process.
Result<std::string> install_lr_plugin(const shell::Shell& app, platform::LightroomHost& host);

/// `install_lr_plugin` with the shipped folder given.
Result<std::string> install_lr_plugin_from(const std::filesystem::path& shipped,
                                           platform::LightroomHost& host);

} // namespace server
