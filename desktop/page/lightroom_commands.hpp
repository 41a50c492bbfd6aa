// The page's Lightroom desktop commands: the plug-in's installation and state, whether Lightroom
// runs, starting and restarting it, choosing a catalog file, and the plug-in's action queue.
#pragma once

#include "desktop/page/desktop_commands.hpp"

namespace server {

/// The installed plug-in folder as text, or the installer's failure text. Runs as a task.
Outcome install_lr_plugin_command(const Call& call);
/// true or false.
Outcome installed_plugin_outdated_command(const Call& call);
/// The shipped plug-in's version, or null.
Outcome bundled_plugin_version_cmd(const Call& call);
/// true or false.
Outcome lr_plugin_installed_command(const Call& call);
/// The installed plug-in folder as text, or null.
Outcome lr_plugin_path_command(const Call& call);
/// null once Lightroom was started again, or the failure text. Runs as a task.
Outcome restart_lr_command(const Call& call);
/// The chosen catalog's path, "" when cancelled, or the failure text. Runs as a task.
Outcome pick_lrcat_command(const Call& call);
/// Whether a Lightroom process runs; false when the task list cannot be read.
Outcome lr_running(const Call& call);
/// null once Lightroom was started (not waited for), or the start's failure text.
Outcome launch_lr(const Call& call);
/// Queues "action" for the plug-in and wakes its waiting poll: null, or "invalid action: {}"
/// with the reader's reason when it is not an action (nothing queued).
Outcome push_lr_action(const Call& call);

} // namespace server
