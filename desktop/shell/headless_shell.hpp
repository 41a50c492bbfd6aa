// A shell without windows: runs the event loop for a program without a display and records
// every request, so tests can check what the application asked of its shell.
#pragma once

#include "desktop/shell/shell.hpp"

#include <condition_variable>
#include <mutex>

namespace shell {

/// The shell for running without a display; every operation succeeds except the scheme
/// registration, which a headless program cannot do.
class HeadlessShell final : public Shell {
public:
    /// What the shell reports about its launch and environment.
    struct Options {
        /// Resources folder to report; nothing for a shell without one.
        std::optional<std::filesystem::path> resource_dir;
        /// Command-line arguments of the launch; those using one of `schemes` are deep links.
        std::vector<std::string> args;
        /// URI schemes of the application ("wrenlo").
        std::vector<std::string> schemes;
        /// Labels of windows that exist; none for a program without a display.
        std::vector<std::string> windows;
    };

    /// One recorded page event: its name and its payload as compact JSON text.
    struct Emitted {
        std::string event;
        std::string payload;
    };

    explicit HeadlessShell(Options options);

    void emit(std::string_view event, const nlohmann::json& payload) override;
    bool has_window(std::string_view label) const override;
    void show_main_window() override;
    void request_exit(int code) override;
    void request_restart() override;
    bool restart_requested() const override;
    std::optional<std::filesystem::path> resource_dir() const override;
    std::optional<std::vector<std::string>> launch_deep_links() const override;
    void on_deep_link(DeepLinkHandler handler) override;
    Result<void> register_deep_link_schemes() override;
    int run(const RunCallback& on_event) override;

    /// Hands `urls` to the deep-link handler as a second launch or the desktop would; false
    /// when no handler is installed.
    bool deliver_deep_link(const std::vector<std::string>& urls);

    /// What was asked so far.
    std::vector<Emitted> emitted() const;
    int main_window_shows() const;
    int exit_requests() const;

private:
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Emitted> emitted_;
    DeepLinkHandler deep_link_handler_;
    int main_window_shows_ = 0;
    int exit_requests_ = 0;
    bool exit_pending_ = false;
    int exit_code_ = 0;
    bool restart_ = false;
};

} // namespace shell
