// The page's Lightroom desktop commands: the plug-in's installation and state, restarting
// Lightroom, and choosing a catalog file. None reads an argument.
#pragma once

#include "desktop/page/desktop_commands.hpp"

namespace lightroom_commands {

using desktop_commands::Call;
using desktop_commands::Outcome;

/// The installed plug-in folder as text, or the installer's failure text. Runs as a task.
Outcome install_lr_plugin(const Call& call);
/// true or false.
Outcome installed_plugin_outdated(const Call& call);
/// The shipped plug-in's version, or null.
Outcome bundled_plugin_version_cmd(const Call& call);
/// true or false.
Outcome lr_plugin_installed(const Call& call);
/// The installed plug-in folder as text, or null.
Outcome lr_plugin_path(const Call& call);
/// null once Lightroom was started again, or the failure text. Runs as a task.
Outcome restart_lr(const Call& call);
/// The chosen catalog's path, "" when cancelled, or the failure text. Runs as a task.
Outcome pick_lrcat(const Call& call);

} // namespace lightroom_commands
