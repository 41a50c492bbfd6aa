// Where a save writes: the save dialog's answer, with the extension a command requires; a
// changed name over an existing file is asked about again, so no save replaces a file the user
// did not confirm. And the refusal of file names the system would cut or cannot hold.
#pragma once

#include "core/common/result.hpp"
#include "desktop/platform/desktop_services.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace server {

/// The refusal of a save whose file name holds a control character.
inline constexpr std::string_view CONTROL_CHARACTER_IN_NAME =
    "The file name contains a control character (such as a NUL, a tab or a line break), so "
    "nothing was saved. Choose a name without one.";

/// Fails with Errc::invalid_argument and CONTROL_CHARACTER_IN_NAME when `name` holds a C0 or C1
/// control character or DEL (a NUL cuts the name the system sees).
Result<void> refuse_control_characters(std::string_view name);

/// Where a save writes: the path, and whether the dialog named it (the dialog asked before
/// replacing a file there) or it is a changed name that was free.
struct SaveTarget {
    std::filesystem::path path;
    bool named_in_dialog = true;
};

/// Shows the save dialog `request` and gives where to write, nothing when the user cancelled.
/// With `extension` (lower case, without the dot), a chosen path of another extension (or none)
/// takes it; when something already exists under that changed name, the dialog is shown again
/// proposing it in its folder, so that the question is asked of the file that will be written.
/// Fails with the dialog's or the path conversion's error.
Result<std::optional<SaveTarget>> choose_save_path(platform::DesktopServices& desktop,
                                                   platform::DialogRequest request,
                                                   std::string_view extension = {});

/// Writes `bytes` atomically to `target`: over a file the dialog named, only under a free name
/// otherwise (Errc::already_exists when one came meanwhile).
Result<void> write_save_target(const SaveTarget& target, std::string_view bytes);

} // namespace server
