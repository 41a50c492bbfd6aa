// What every shell of the program shares: the facts of its launch, the installed deep-link and
// command handlers, and the event loop that waits for exit requests.
#pragma once

#include "desktop/shell/shell.hpp"

#include <condition_variable>
#include <mutex>

namespace shell {

class BasicShell : public Shell {
public:
    /// The facts of the launch a shell reports.
    struct Launch {
        /// Resources folder; nothing for a shell without one.
        std::optional<std::filesystem::path> resource_dir;
        /// Command-line arguments without the program; those using one of `schemes` are deep
        /// links.
        std::vector<std::string> args;
        /// URI schemes of the application ("wrenlo").
        std::vector<std::string> schemes;
        /// Path of the program, first of the launch arguments.
        std::string program;
        /// The shell's own folder; nothing when it cannot be resolved.
        std::optional<std::filesystem::path> config_dir;
    };

    explicit BasicShell(Launch launch);

    void request_exit(int code) override;
    void request_restart() override;
    bool restart_requested() const override;
    std::optional<std::filesystem::path> resource_dir() const override;
    std::optional<std::filesystem::path> config_dir() const override;
    std::vector<std::string> launch_arguments() const override;
    std::optional<std::vector<std::string>> launch_deep_links() const override;
    void on_deep_link(DeepLinkHandler handler) override;
    void on_command(CommandHandler handler) override;
    std::optional<Menu> menu() const override;
    void set_menu(Menu menu) override;
    /// Waits for exit requests; each goes through `on_event`, and the first one not prevented
    /// ends the loop with its code.
    int run(const RunCallback& on_event) override;

    /// How many exits were requested so far.
    int exit_requests() const;

    /// Adds a scheme whose links count as deep links from now on (the cloud sign-in's redirect
    /// scheme, known once the settings are read).
    void add_deep_link_scheme(std::string scheme);
    /// The application's schemes, the added ones last.
    std::vector<std::string> deep_link_schemes() const;

protected:
    DeepLinkHandler deep_link_handler() const;
    CommandHandler command_handler() const;
    /// Whether `arg` is a link of one of the application's schemes.
    bool is_deep_link(const std::string& arg) const;

private:
    const Launch launch_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    DeepLinkHandler deep_link_handler_;
    CommandHandler command_handler_;
    std::optional<Menu> menu_;
    int exit_requests_ = 0;
    bool exit_pending_ = false;
    std::vector<std::string> added_schemes_;
    int exit_code_ = 0;
    bool restart_ = false;
};

} // namespace shell
