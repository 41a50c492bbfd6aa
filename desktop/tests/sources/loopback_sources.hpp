// The source test state served on a free loopback port: requests go through the real HTTP
// frame. Also writes thumbnail files.
#pragma once

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"
#include "desktop/tests/server/served_store.hpp"

namespace loopback_sources {

using json = nlohmann::json;

/// `Sources` (state, SQL helpers, settle) with the server started on a free port.
class LoopbackSources : public sources_fixture::Sources {
public:
    LoopbackSources() {
        auto started = served_store::start_on_free_port(state());
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
    }
    ~LoopbackSources() {
        EXPECT_TRUE(settle());
        if (server_) server_->stop();
    }

    test_http::Answer send(const std::string& method, const std::string& target,
                           const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"authorization", server_tests::bearer()}};
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }
    std::uint16_t port() const { return server_->port(); }
    /// The JSON answer of a route that must answer 200.
    json call(const std::string& method, const std::string& target, const json& body = nullptr) {
        auto answer = send(method, target, body.is_null() ? std::string() : body.dump());
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    json post(const std::string& target, const json& body) { return call("POST", target, body); }
    json get(const std::string& target) { return call("GET", target); }

    /// Writes both thumbnail files of `lr_id`; returns their paths.
    std::pair<std::filesystem::path, std::filesystem::path> thumbs(const std::string& lr_id) {
        const std::string key = lrcat::safe_lr_id(lr_id);
        auto small = server::thumb_path_for(app().thumbs_dir, key, false);
        auto display = server::thumb_path_for(app().thumbs_dir, key, true);
        EXPECT_TRUE(server::write_thumb_file(small, "jpeg"));
        EXPECT_TRUE(server::write_thumb_file(display, "jpeg"));
        return {small, display};
    }

private:
    std::unique_ptr<server::HttpServer> server_;
};

} // namespace loopback_sources
