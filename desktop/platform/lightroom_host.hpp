// Lightroom Classic's program as this machine offers it: whether it runs, where its executable
// and Modules folder are, starting, activating and ending it, and the native file dialog. One
// interface, so the process control and the installer run over a scripted host in tests.
#pragma once

#include "core/common/result.hpp"
#include "desktop/platform/program_discovery.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LightroomHost {
public:
    virtual ~LightroomHost() = default;

    /// Whether a Lightroom process runs: true, false, or nothing when the system's task list
    /// could not be read (not started, or failed). Blocking.
    virtual std::optional<bool> probe_running() = 0;

    /// Whether a Lightroom process runs; false when the task list cannot be started (its exit
    /// code is not looked at). Blocking.
    virtual bool running() = 0;

    /// The path of Lightroom Classic's executable, searched afresh; nothing when none is found.
    virtual std::optional<std::filesystem::path> find_executable() = 0;

    /// The traces of an installation, searched afresh. Never fails.
    virtual LrInstallTraces install_traces() = 0;

    /// Lightroom's Modules folder (where plug-ins are installed); nothing when it has none.
    virtual std::optional<std::filesystem::path> modules_dir() = 0;

    /// Starts `exe` without arguments and without waiting for it. Fails with the system's text
    /// (without the path).
    virtual Result<void> launch(const std::filesystem::path& exe) = 0;

    /// Asks the system to bring Lightroom's window to the front; waits for the request to end and
    /// ignores its outcome.
    virtual void activate() = 0;

    /// Ends every Lightroom process by force and waits for the request; outcomes are ignored.
    virtual void force_quit() = 0;

    /// Has the running Lightroom close and open `catalog` (passed as one argument, never through
    /// a shell). Fails with Errc::busy when Lightroom did not respond or did not quit (nothing
    /// is started then), with Errc::unsupported where the system cannot switch, and with another
    /// code when the switch could not be started.
    virtual Result<void> switch_catalog(const std::filesystem::path& catalog) = 0;

    /// The native file-open dialog with one filter (`filter_name`, files ending ".`extension`"),
    /// blocking until it closes: the chosen path as text, nothing when the user cancelled, or
    /// the failure text when no dialog could be shown.
    virtual Result<std::optional<std::string>> pick_file(std::string_view filter_name,
                                                         std::string_view extension) = 0;

    /// The clock of the waits after a launch or a forced quit.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    virtual void sleep_for(std::chrono::milliseconds duration);
};

/// This machine's host. Lightroom Classic has no Linux build: the task list never shows it
/// (probes answer false), no executable or trace is found (no registry, no Program Files),
/// activation and force-quit do nothing, the catalog switch is unsupported. Its Modules folder
/// is "Adobe/Lightroom/Modules" under the per-user data folder; the file dialog is zenity's.
std::shared_ptr<LightroomHost> system_lightroom_host();

/// The zenity arguments of a file-open dialog with one filter. Pure.
std::vector<std::string> zenity_file_args(std::string_view filter_name, std::string_view extension);

} // namespace platform
