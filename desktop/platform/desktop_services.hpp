// What the page's desktop commands ask of the desktop session: file dialogs, handing a link or
// a document to the user's programs, showing a file in the file manager, and the text-scaling
// setting. One interface, so the commands run over a scripted desktop in tests.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The refusal of every dialog where no graphical session exists: never a cancel the user did
/// not give.
inline constexpr std::string_view NO_GRAPHICAL_SESSION =
    "file dialogs need a graphical session (no DISPLAY or WAYLAND_DISPLAY)";

enum class DialogKind { open_file, open_files, folder, save_file };

/// One file-type filter: a display name and extensions without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

/// One native file dialog.
struct DialogRequest {
    DialogKind kind = DialogKind::open_file;
    std::optional<FileFilter> filter;
    /// The file name proposed (save dialogs and the access request); empty for none.
    std::string proposed_name;
    /// The title; the application's name when empty.
    std::string title;
    std::optional<std::filesystem::path> start_dir;
};

/// A dialog's answer: nothing when the user cancelled, else each chosen item as a local path or
/// a "file:" URL, in the dialog's order.
using DialogAnswer = std::optional<std::vector<std::string>>;

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    /// Shows `request` and blocks until it closes. Fails with Errc::unavailable and
    /// NO_GRAPHICAL_SESSION without a display, or with the dialog program's failure.
    virtual Result<DialogAnswer> file_dialog(const DialogRequest& request) = 0;

    /// Hands `target` (an http(s) or mailto address, or a local document's path) to the user's
    /// default program as one argument, never through a shell, without waiting for it. Fails
    /// with Errc::io and the system's text when the opener cannot be started.
    virtual Result<void> open(const std::string& target) = 0;

    /// Shows `path` selected in the file manager. Fails with Errc::io when nothing could start.
    virtual Result<void> show_in_file_manager(const std::filesystem::path& path) = 0;

    /// The desktop's text-scaling factor as it is set; nothing when it cannot be read.
    virtual std::optional<double> text_scaling_factor() = 0;
};

/// This machine's desktop: zenity dialogs, xdg-open, the FileManager1 interface, and
/// "gsettings get org.gnome.desktop.interface text-scaling-factor". Never null.
std::shared_ptr<DesktopServices> system_desktop_services();

/// Whether a graphical session is there ($DISPLAY or $WAYLAND_DISPLAY set and not empty).
bool graphical_session();

/// The zenity arguments of `request`. Pure.
std::vector<std::string> zenity_dialog_args(const DialogRequest& request);

/// The items of zenity's standard output (one per line, empty lines skipped). Pure.
std::vector<std::string> zenity_dialog_items(std::string_view out);

/// A local path of a dialog item: a path as it is, a "file:" URL by the file-URL rules (host
/// empty or "localhost" gives a local path, another host "//host/path"). Fails with
/// Errc::invalid_argument and a text naming the item when the URL cannot be converted.
Result<std::filesystem::path> dialog_item_path(std::string_view item);

/// The number gsettings prints for a double ("1.5\n"); nothing for anything else. Pure.
std::optional<double> parse_gsettings_double(std::string_view out);

} // namespace platform
