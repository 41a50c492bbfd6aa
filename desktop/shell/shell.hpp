// The desktop shell as the rest of the program sees it: events to the page, its windows,
// commands from the page, exit and restart requests, the resources folder and deep links.
#pragma once

#include "core/common/result.hpp"
#include "desktop/shell/menu.hpp"
#include "desktop/shell/window.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

/// The kinds of run event the application acts on.
enum class RunEventKind {
    exit_requested, ///< something asked the application to end; the callback may prevent it
    exit,           ///< the event loop is ending; the last event
};

/// One event of the event loop's life, given to the run-event callback.
class RunEvent {
public:
    RunEvent(RunEventKind kind, int exit_code) : kind_(kind), exit_code_(exit_code) {}
    RunEventKind kind() const { return kind_; }
    /// The exit code asked for (exit_requested) or about to be used (exit).
    int exit_code() const { return exit_code_; }
    /// Keeps the application running; only meaningful for exit_requested.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    RunEventKind kind_;
    int exit_code_;
    bool prevented_ = false;
};

class Shell;

/// Called on the event-loop thread for every run event.
using RunCallback = std::function<void(Shell&, RunEvent&)>;

/// Called with the URLs of a deep link that reaches the running application.
using DeepLinkHandler = std::function<void(const std::vector<std::string>& urls)>;

/// The answer to one command of the page: a JSON value, or the text of a rejection.
using CommandAnswer = std::expected<nlohmann::json, std::string>;

/// Gives the one answer of a command call; a call may be answered from any thread, later.
using CommandReply = std::function<void(CommandAnswer)>;

/// Handles one command call of the page (`name`, a JSON object of arguments). Returns false when
/// the command is not its own: the shell then rejects the call with "Command <name> not found".
/// A handled call is answered through `reply`, at most once (a restart never answers).
using CommandHandler =
    std::function<bool(std::string_view name, const nlohmann::json& args, CommandReply reply)>;

/// The desktop shell. Every operation may be called from any thread, except `run`.
class Shell {
public:
    virtual ~Shell() = default;

    /// Sends the page event `event` with `payload` to every web view. Never fails: without a web
    /// view the event is dropped.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

    /// The window with this label ("main", "reference"); null when there is none.
    virtual std::shared_ptr<Window> window(std::string_view label) const = 0;

    /// Whether a window with this label exists.
    bool has_window(std::string_view label) const { return window(label) != nullptr; }

    /// Asks the event loop to end with `code`; the run-event callback may still prevent it.
    virtual void request_exit(int code) = 0;

    /// Asks the event loop to end and the program to be started again with the same arguments.
    virtual void request_restart() = 0;

    /// Whether `request_restart` was called.
    virtual bool restart_requested() const = 0;

    /// The folder of resources installed with the program; nothing when the shell has none.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;

    /// The per-user folder where the shell keeps its own files (the window frame); nothing when
    /// it cannot be resolved.
    virtual std::optional<std::filesystem::path> config_dir() const = 0;

    /// The command line of this process, program path first.
    virtual std::vector<std::string> launch_arguments() const = 0;

    /// The deep links the program was started with (possibly empty); nothing when the shell
    /// cannot tell.
    virtual std::optional<std::vector<std::string>> launch_deep_links() const = 0;

    /// Installs the handler of deep links that arrive while the application runs (the event
    /// "deep-link://new-url"), replacing the previous one.
    virtual void on_deep_link(DeepLinkHandler handler) = 0;

    /// Installs the handler of the page's commands, replacing the previous one.
    virtual void on_command(CommandHandler handler) = 0;

    /// Registers the application's URI schemes with the desktop. Fails with Errc::unsupported
    /// when the shell cannot, Errc::io when writing the registration failed.
    virtual Result<void> register_deep_link_schemes() = 0;

    /// The application menu installed last; nothing before the first is installed.
    virtual std::optional<Menu> menu() const = 0;

    /// Installs `menu` as the application menu, in place of the previous one.
    virtual void set_menu(Menu menu) = 0;

    /// Runs the event loop on the calling thread until an exit that the callback did not
    /// prevent; returns the exit code.
    virtual int run(const RunCallback& on_event) = 0;
};

} // namespace shell
