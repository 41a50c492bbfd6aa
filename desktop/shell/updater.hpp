// Checking the signed update feed for a newer version of the application.
#pragma once

namespace shell {
class Shell;
} // namespace shell

namespace updater {

/// Asks the update feed for a newer version. A check that fails is reported as
/// "Couldn't check for updates: <error>" when `interactive` (the user asked), else only on
/// standard error as "[wrenlo] silent update check failed: <error>". This build has no updater,
/// so every check fails that way. Never fails itself.
void perform_update_check(shell::Shell& app, bool interactive);

} // namespace updater
