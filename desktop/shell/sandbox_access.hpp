// Asking the user to grant access to a file or folder by selecting it in a dialog, with the
// request's texts in the six languages of the interface.
#pragma once

#include "desktop/startup_guard/messages.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {
class DesktopServices;
} // namespace platform

namespace sandbox_access {

/// The kinds of access-request text, in table order.
enum class AccessPrompt {
    LightroomModules = 0,
    CatalogFolder = 1,
    PhotosLibrary = 2,
    AccessLost = 3,
    NotGranted = 4,
    WrongFolder = 5,
};

/// The text of `kind` in `lang`. Never fails.
std::string text(AccessPrompt kind, startup_guard::Lang lang);

/// The text of `kind` in the interface language of this process (its locale). Never fails.
std::string text(AccessPrompt kind);

/// `path` when it is an existing folder, else its closest ancestor that is one; nothing when
/// none is.
std::optional<std::filesystem::path> nearest_existing_dir(const std::filesystem::path& path);

/// The user's home folder as the configuration knows it (`config::home`). Never fails.
std::filesystem::path real_home();

/// Shows an open-one-file dialog (`want_file`) or a choose-folder dialog titled `title`, starting
/// in the closest existing ancestor of `path` (else `path` itself when it is a folder, else
/// nowhere) and proposing `path`'s final component. Blocks until it closes. The selected item,
/// or nothing when the user cancelled, no dialog could be shown or the answer is no local path.
std::optional<std::filesystem::path> ask_grant(platform::DesktopServices& desktop,
                                               const std::filesystem::path& path,
                                               const std::string& title, bool want_file);

} // namespace sandbox_access
