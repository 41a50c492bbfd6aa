// The update check and what follows it: the question, the download with its progress events and
// retries, the signature check, the program folder swapped in, the restart; every failure told.
#pragma once

#include "desktop/updater/release_feed.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace shell {
class Shell;
} // namespace shell

namespace startup_guard {
class Dialogs;
} // namespace startup_guard

namespace updater {

/// What a check depends on; `default_environment()` is the application's.
struct Environment {
    SettingReader setting;
    /// The dialogs of the check; made afresh for each dialog when null.
    std::shared_ptr<startup_guard::Dialogs> dialogs;
    std::function<void(std::chrono::milliseconds)> sleep;
    /// Runs the update question away from the caller (a thread of its own).
    std::function<void(std::function<void()>)> spawn;
    std::string current_version;
    /// The folder the program was started from, which an update replaces.
    std::optional<std::filesystem::path> program_folder;
    /// Where the download is written while it arrives.
    std::filesystem::path download_dir;
    /// A download receiving nothing for this long fails as timed out.
    std::chrono::seconds idle_limit{60};
};

/// The settings reader of the running application (installed once at start-up).
void use_settings(SettingReader setting);

/// The application's environment: its settings, the session's dialogs, real sleeps and
/// threads, the running version and executable folder.
Environment default_environment();

/// One check. Manual: a failure or "already up to date" is told in a dialog; silent: a failure
/// is one line on standard error, no dialog. A newer release puts up the question; its answer
/// "Install and Restart" runs the install task. Never fails itself.
void perform_update_check(shell::Shell& app, bool manual, const Environment& env);
void perform_update_check(shell::Shell& app, bool manual);

/// The install task: up to three download attempts (interrupted ones retried after 2 s, then
/// 5 s), the signature check, the swap of the program folder, then the restart flags and the
/// restart; or the "failed" event and the failure dialog.
void install_update(shell::Shell& app, const Release& release, const Environment& env);

/// Replaces `folder` by the program unpacked from `archive`: unpacked into "<folder>.new", the
/// old folder renamed "<folder>.old" (a previous one removed first), the new one renamed into
/// place; the old one is put back when that last rename fails. Fails with the error text.
Result<void> swap_program_folder(const std::filesystem::path& archive,
                                 const std::filesystem::path& folder);

/// Removes the "<folder>.old" that an earlier update left beside the folder of `program` (the
/// running executable), only when it holds a file of the program's name; failures are ignored.
void remove_previous_program(const std::filesystem::path& program);

} // namespace updater
