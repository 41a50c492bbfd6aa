// Opening the application's page in the user's browser, in place of a window of its own: a
// private launcher file handed to the desktop's opener, or the address on standard output when
// there is no desktop session.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// What deciding how to open the page needs of the environment.
struct PageOpenerEnv {
    /// A graphical session is there ($DISPLAY or $WAYLAND_DISPLAY set and not empty).
    bool graphical = false;
    /// $XDG_RUNTIME_DIR when set.
    std::optional<std::filesystem::path> runtime_dir;
    /// Where the launcher file goes without a runtime folder (the support folder).
    std::filesystem::path fallback_dir;
    /// The opener program, looked up in PATH.
    std::string opener = "xdg-open";
};

/// The environment of this process, with `fallback_dir` for the launcher file. Never fails.
PageOpenerEnv page_opener_env(const std::filesystem::path& fallback_dir);

/// The private folder of the files handed to the opener: "wrenlo" (mode 0700) under the runtime
/// folder, else the fallback folder; created when missing. Fails with Errc::io naming the step.
Result<std::filesystem::path> private_launch_folder(const PageOpenerEnv& env);

/// Writes the launcher file `file_name` that sends the browser to `url`, mode 0600, in
/// "wrenlo" (mode 0700) under the runtime folder, else in the fallback folder. The address never
/// appears on a command line. Fails with Errc::io naming the step.
Result<std::filesystem::path>
write_launcher_file(const std::string& url, const PageOpenerEnv& env,
                    const std::string& file_name = "open-wrenlo.html");

/// Opens `url` for the user: in a graphical session, writes the launcher file and runs the
/// opener with its path as the one argument (by argument vector, on a thread of its own);
/// otherwise, or when writing or the opener fails, gives `print_line` one line with the address.
/// Never fails.
void open_page(const std::string& url, const PageOpenerEnv& env,
               std::function<void(const std::string& line)> print_line);

/// The line shown to the user for `url`.
std::string page_address_line(const std::string& url);

/// Writes the desktop entry "<data home>/applications/<identifier>.desktop" (atomically) with
/// "Exec=<executable> %u" and one "x-scheme-handler/<scheme>;" per scheme, unless the file already
/// holds that text. The data home is $XDG_DATA_HOME, else ~/.local/share. Returns the entry's file
/// name; fails with Errc::io when the file cannot be written.
Result<std::string> write_desktop_entry(const std::string& identifier,
                                        const std::string& product_name,
                                        const std::filesystem::path& executable,
                                        const std::vector<std::string>& schemes);

/// Makes the entry `entry_name` the desktop's handler of each of `schemes` that
/// "xdg-mime query default" answers with another entry: by "xdg-mime default" (argument vector),
/// or, when <config home>/mimeapps.list is a symbolic link, by writing the default into the file
/// the link names (atomically, its other lines kept), so that the link stays. Fails with
/// Errc::unsupported when xdg-mime cannot run or refuses, Errc::io when the linked file cannot be
/// read or written; a failure leaves the files as they were.
Result<void> set_default_scheme_handler(const std::string& entry_name,
                                        const std::vector<std::string>& schemes);

/// `text` of a mimeapps.list with "<mime>=<entry_name>" as the first line for `mime` in its
/// "[Default Applications]" section (a section added at the end when there is none); other lines
/// are kept as they are, later lines for `mime` in that section dropped.
std::string mimeapps_with_default(const std::string& text, const std::string& mime,
                                  const std::string& entry_name);

/// The text of the desktop entry `write_desktop_entry` writes.
std::string desktop_entry_text(const std::string& product_name,
                               const std::filesystem::path& executable,
                               const std::vector<std::string>& schemes);

} // namespace platform
