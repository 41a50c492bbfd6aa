// A real local server whose router serves a browser shell over a small page folder, with a
// clock the tests move and the opened page addresses recorded.
#pragma once

#include "core/tests/support/test_support.hpp"
#include "desktop/app_assets/asset_table.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/shell/browser_shell.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace page_tests {

/// Packs `files` (path, bytes) into a table the way the build does.
inline app_assets::AssetTable table_of(
    const std::vector<std::pair<std::string, std::string>>& files) {
    // The folder lasts only until this function returns, so the result is an owning table that
    // keeps the packed bytes itself.
    testing_support::TempDir folder;
    for (const auto& [path, bytes] : files) {
        // A path such as "assets/main-D5Fc9uwz.js" needs its folder first. For "index.html" the
        // parent is the temporary folder, and create_directories accepts one that already exists.
        std::filesystem::create_directories((folder / path).parent_path());
        testing_support::write_file(folder / path, bytes);
    }
    auto packed = app_assets::pack_folder(folder.path());
    // A packing failure is reported with its message, and the caller still gets a table, though an
    // empty one.
    EXPECT_TRUE(packed) << packed.error().message;
    return app_assets::AssetTable::owning(packed ? std::move(*packed) : std::vector<app_assets::PackedAsset>{});
}

// The length is given because the bytes contain NULs: 8 bytes of signature, 4 of length and 4 of
// "IHDR" make 16. Built from the bare literal, the string would end after the first 8.
inline const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

/// The small page folder most tests serve.
inline std::vector<std::pair<std::string, std::string>> fixture_files() {
    return {
        {"index.html", "<!doctype html><title>page</title>"},
        {"guide/en.html", "<!doctype html><title>guide</title>"},
        {"a b.html", "<p>blank</p>"},
        {"x.bin", png_bytes},
        {"favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"assets/main-D5Fc9uwz.js", "console.log('main');"},
    };
}

// Setup runs in a fixed order: bind for a port, build the shell that needs the port, build the
// state that holds the shell, join the two, and only then start serving. The server's threads and
// the test share the clock and the opened list, and mutex_ guards both.
class PageServer {
public:
    /// Makes the server state from the options the shell needs (a frame-only state by default).
    using MakeState = std::function<server::ServerState(server::ServerOptions)>;

    explicit PageServer(app_assets::AssetTable table = table_of(fixture_files()),
                        MakeState make_state = {})
        : table_(std::move(table)) {
        // Port 0 asks the system for a free port, so several servers can run side by side. The
        // number is known from here on, before any request is served.
        auto bound = server::HttpServer::bind(0);
        EXPECT_TRUE(bound) << bound.error().message;
        http_ = std::move(*bound);
        shell::BrowserShell::Options options;
        options.name = "Wrenlo";
        options.version = "1.1.0";
        options.identifier = "io.vuda.Wrenlo";
        options.schemes = {"wrenlo"};
        // The shell keeps a plain pointer to the member table. table_ is declared first and so
        // destroyed last, after the shell and the state.
        options.assets = &table_;
        options.port = http_->port();
        options.generate_code = &server::generate;
        // The callbacks capture this and may run on a server thread while the test calls advance()
        // or opened(), hence the lock in each.
        options.clock = [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
        // Nothing is opened on screen; the address is only noted, and tests take the launch code
        // from it.
        options.open_page = [this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
        };
        shell_ = std::make_shared<shell::BrowserShell>(std::move(options));
        server::ServerOptions server_options;
        server_options.app_support_dir = server_tests::test_home() / "app-support";
        server_options.browser_shell = shell_;
        state_ = make_state ? make_state(std::move(server_options))
                            : server::ServerState(std::move(server_options));
        // Shell and state are joined before the server starts, so no request can meet a
        // half-connected shell.
        server::install(*shell_, state_);
        http_->start(std::make_shared<const server::Router>(server::build_router(state_)));
    }

    // The server stops while the other members are still alive. mutex_, now_ and opened_ are
    // declared after http_ and would otherwise be destroyed while a request could still use them.
    ~PageServer() { http_->stop(); }

    std::uint16_t port() const { return http_->port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    shell::BrowserShell& shell() { return *shell_; }
    const server::ServerState& state() const { return state_; }

    /// Moves the shell's clock forward.
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

    // A copy is returned, so the caller can read it without the lock while further pages are
    // recorded.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    test_http::Answer fetch(const std::string& method, const std::string& target,
                            std::vector<std::pair<std::string, std::string>> headers = {},
                            const std::string& body = {}) {
        return test_http::fetch(port(), method, target, std::move(headers), body);
    }

    /// A bridge call with the token, from `window`.
    test_http::Answer invoke(const std::string& cmd, const std::string& window,
                             nlohmann::json args = nlohmann::json::object(),
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
        // The token is appended to the caller's headers. Passing another Authorization header
        // would add a second one, not replace this one.
        headers.emplace_back("Authorization", server_tests::bearer());
        const nlohmann::json body = {{"cmd", cmd}, {"args", args}, {"window", window}};
        return fetch("POST", "/shell/invoke", std::move(headers), body.dump());
    }

private:
    app_assets::AssetTable table_;
    std::unique_ptr<server::HttpServer> http_;
    std::shared_ptr<shell::BrowserShell> shell_;
    server::ServerState state_;
    mutable std::mutex mutex_;
    // The clock starts at the real time but moves only through advance(), so a slow test run
    // cannot make a launch code expire.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    std::vector<std::string> opened_;
};

} // namespace page_tests
