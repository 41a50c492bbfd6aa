// Shared set-up of the server tests: HOME and XDG folders in a temporary folder for the whole
// run (the application log and the token file land there), a state pointing at it, and a
// helper that runs one request through a router without sockets.
#pragma once

#include "core/applog/applog.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/router.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/server/server_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace server_tests {

/// A request body handed over in one piece, as the frame's reader would.
class WholeBody final : public server::BodyReader {
public:
    explicit WholeBody(std::string body) : body_(std::move(body)) {}
    Result<std::size_t> read(std::span<char> out) override {
        const std::size_t n = std::min(out.size(), body_.size() - at_);
        std::copy_n(body_.data() + at_, n, out.data());
        at_ += n;
        return n;
    }

private:
    std::string body_;
    std::size_t at_ = 0;
};

/// A temporary home for the whole test run; the environment points into it.
inline const std::filesystem::path& test_home() {
    static testing_support::TempDir home;
    static bool once = [] {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        return true;
    }();
    (void)once;
    return home.path();
}

/// The state every server test shares; its application-support folder holds the run's token.
inline server::ServerState test_state(server::PageEventSink sink = {},
                                      server::DatabaseHooks hooks = {}) {
    server::ServerOptions options;
    options.app_support_dir = test_home() / "app-support";
    // The development origins stand for the page's own origin in these tests.
    options.dev_mode = true;
    return server::ServerState(std::move(options), std::move(sink), std::move(hooks));
}

/// The run's local API token.
inline const std::string& test_token() {
    return server::token(test_home() / "app-support");
}

inline std::string bearer() {
    return "Bearer " + test_token();
}

/// How many times `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

/// The application log's text so far (empty when it does not exist).
inline std::string log_text() {
    auto path = applog::log_path();
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Whether `call` adds the run's token to a request that names no Authorization of its own.
enum class Auth { token, none };

/// One request through the router, as the frame would hand it over. The run's bearer token is
/// sent unless the headers carry an Authorization value already or `auth` is `Auth::none`.
inline server::Response call(const server::Router& router, std::string method, std::string target,
                             server::Headers headers = {}, std::string body = {},
                             Auth auth = Auth::token) {
    server::Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    auto mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    request.headers = std::move(headers);
    // HTTP/1.1 clients always send a Host; the frame refuses requests without one.
    const bool has_host = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& field) { return field.first == "host"; });
    if (!has_host) request.headers.emplace_back("host", "127.0.0.1:3947");
    if (auth == Auth::token && !request.header("authorization"))
        request.headers.emplace_back("authorization", bearer());
    request.body = std::move(body);
    server::Response res = router.handle(request);
    // A produced answer is run here, its body collected, as the frame would send it.
    if (res.stream && res.stream->produce) {
        struct Collect final : server::StreamWriter {
            std::string body;
            bool write(std::string chunk) override {
                body += chunk;
                return true;
            }
            void close() override {}
        } collect;
        res.stream->produce(collect);
        res.body = std::move(collect.body);
        res.stream.reset();
    }
    return res;
}

/// The same request without a token (unless the headers bring one).
inline server::Response call_without_token(const server::Router& router, std::string method,
                                           std::string target, server::Headers headers = {},
                                           std::string body = {}) {
    return call(router, std::move(method), std::move(target), std::move(headers), std::move(body),
                Auth::none);
}

/// The route table over the shared test state, built once per test process.
inline const server::Router& app_router() {
    static server::Router router = server::build_router(test_state());
    return router;
}

} // namespace server_tests
