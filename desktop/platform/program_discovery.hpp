// Finding Lightroom Classic on a Windows machine: its executable and the traces an installation
// leaves. Every outside fact (registry tool output, environment, file tests) comes through
// `DiscoveryReaders`, so the search runs unchanged over canned answers.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LightroomHost;

/// Which traces of a Lightroom Classic installation were found; some trace is found when at
/// least one flag is true.
struct LrInstallTraces {
    bool program_files_folder =
        false; ///< "Adobe\Adobe Lightroom Classic" under a Program Files variable
    bool roaming_settings_folder = false; ///< "Adobe\Lightroom" under APPDATA
    bool app_paths_registration =
        false; ///< the machine-wide App Paths entry names an existing path
    bool install_folder_candidate = false; ///< one of the candidate install folders exists
    bool registry_install_hint = false;    ///< one of the registry hints exists

    bool any() const {
        return program_files_folder || roaming_settings_folder || app_paths_registration ||
               install_folder_candidate || registry_install_hint;
    }
    bool operator==(const LrInstallTraces&) const = default;
};

/// The outside facts the search reads. An empty function answers "nothing" / false.
struct DiscoveryReaders {
    /// Runs the registry tool as "reg" "query" + `args` (one argument each); its standard output
    /// (lossy UTF-8) when it started and exited with 0, else nothing.
    std::function<std::optional<std::string>(const std::vector<std::string>& args)> reg_query;
    /// An environment variable as text; nothing when unset or not valid text.
    std::function<std::optional<std::string>(std::string_view name)> env;
    /// Whether the file system reports metadata for the path (file or folder).
    std::function<bool(const std::string& path)> exists;
    std::function<bool(const std::string& path)> is_file;
    std::function<bool(const std::string& path)> is_dir;
};

/// The Program Files variables, in the order they are read.
inline constexpr std::string_view PROGRAM_FILES_VARS[] = {"ProgramFiles", "ProgramFiles(x86)",
                                                          "ProgramW6432"};

/// The drive letters tried for install folders: C to Z.
std::vector<char> drive_letters();

/// From the registry tool's text output, the data of the first line holding a REG_EXPAND_SZ (else
/// REG_SZ) value whose name equals `name` (when given) and whose data is not empty. Data are
/// returned as written (no expansion). Nothing when no line qualifies.
std::optional<std::string> reg_string_value(std::string_view output,
                                            std::optional<std::string_view> name);

/// The executable path at the start of a command text: the quoted part, or the text up to and
/// including the first ".exe" (any letter case). Nothing when the text is empty, a quote is not
/// closed, or no ".exe" is found.
std::optional<std::string> exe_from_command(std::string_view text);

/// The registry tool's answer for `args`; nothing without a registry reader or when it failed.
std::optional<std::string> reg_query(const DiscoveryReaders& readers,
                                     const std::vector<std::string>& args);

/// The existing path registered as the default value of the machine-wide App Paths entry of
/// Lightroom.exe; nothing otherwise.
std::optional<std::string> lr_exe_from_registry(const DiscoveryReaders& readers);

/// Install folders or executables named by the uninstall keys, the per-user App Paths entry and
/// the catalog file association, in the order found (duplicates kept). Never fails.
std::vector<std::string> registry_install_hints(const DiscoveryReaders& readers);

/// The candidate install folders for these Program Files values and drive letters, without
/// duplicates, in order of first appearance.
std::vector<std::string> lr_install_dir_candidates(const std::vector<std::string>& bases,
                                                   const std::vector<char>& drives);

/// The values of the Program Files variables that are set, in their order.
std::vector<std::string> program_files_values(const DiscoveryReaders& readers);

/// The path of Lightroom Classic's executable, or nothing. Each call searches afresh.
std::optional<std::string> find_lr_exe_windows(const DiscoveryReaders& readers);

/// The five install traces; all five checks run. Never fails.
LrInstallTraces collect_lr_traces_windows(const DiscoveryReaders& readers);

/// The message of a chosen file that is not a catalog.
inline constexpr std::string_view NOT_A_CATALOG =
    "Please choose a Lightroom catalog (.lrcat) file.";

/// The page's catalog picker: the chosen catalog's path as chosen, "" when the user cancelled,
/// or the failure text (the dialog's own, or NOT_A_CATALOG for a file that is not a ".lrcat").
Result<std::string> pick_lrcat(LightroomHost& host);

} // namespace platform
