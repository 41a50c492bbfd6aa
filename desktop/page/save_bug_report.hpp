// The saved report: when the desk cannot take a report, the page asks the desktop to save it as
// a zip archive the user sends by other means (desktop command `save_bug_report`).
#pragma once

#include "desktop/page/desktop_commands.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace platform {
class DesktopServices;
} // namespace platform

namespace server {

/// The rejection when no graphical session can show the save dialog.
inline constexpr std::string_view NO_SAVE_DIALOG = "no display for the save dialog";

/// `file_name`, with ".zip" appended unless it ends so in any letter case.
std::string proposed_zip_name(std::string_view file_name);

/// Asks where to save (a "Zip" save dialog), then writes the archive of `report` (a
/// `FallbackReport` object): "wrenlo-report.txt", for a report that is not a suggestion the log
/// files and the live diagnostics of the local server at `base_url` (asked with `token`), then
/// the attachments that decode. The path written, "" when the user cancelled (nothing is
/// gathered or written), or a rejection with the dialog's, packing or writing error.
Outcome save_bug_report_with(platform::DesktopServices& desktop,
                                               const std::string& base_url,
                                               const std::string& token,
                                               const nlohmann::json& report,
                                               const std::string& file_name);

/// The command: arguments "report" and "fileName".
Outcome save_bug_report(const Call& call);

} // namespace server
