// A full server state served on a free loopback port, for the source routes: requests go
// through the real HTTP frame. SQL helpers, thumbnail files and a wait for the batch to settle.
#pragma once

#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/server/thumb_files.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace loopback_sources {

using json = nlohmann::json;

class LoopbackSources {
public:
    LoopbackSources() {
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options));
        server::ServeConfig config;
        config.port = 0;
        config.background_work = false;
        config.threads = {2, 4};
        testing::internal::CaptureStdout();
        auto started = server::start_server(created_->state, config);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
    }
    ~LoopbackSources() {
        settle();
        if (server_) server_->stop();
    }

    server::AppState& app() const { return *created_->state.app(); }
    const server::ServerState& state() const { return created_->state; }
    /// A private folder for photo and catalog files.
    const std::filesystem::path& dir() const { return files_.path(); }

    test_http::Answer send(const std::string& method, const std::string& target,
                           const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"authorization", server_tests::bearer()}};
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }
    /// The JSON answer of a route that must answer 200.
    json call(const std::string& method, const std::string& target, const json& body = nullptr) {
        auto answer = send(method, target, body.is_null() ? std::string() : body.dump());
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    json post(const std::string& target, const json& body) { return call("POST", target, body); }
    json get(const std::string& target) { return call("GET", target); }

    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto guard = app().db.writer.lock();
        auto rows = guard->execute(text, params);
        EXPECT_TRUE(rows) << text << ": " << (rows ? "" : rows.error().message);
        return rows ? std::move(*rows) : db::QueryResult{};
    }
    std::int64_t count(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto rows = sql(text, params);
        return rows.row_count() ? rows.get_int64(0, 0).value_or(-1) : -1;
    }

    /// Writes both thumbnail files of `lr_id`; returns their paths.
    std::pair<std::filesystem::path, std::filesystem::path> thumbs(const std::string& lr_id) {
        const std::string key = lrcat::safe_lr_id(lr_id);
        auto small = server::thumb_path_for(app().thumbs_dir, key, false);
        auto display = server::thumb_path_for(app().thumbs_dir, key, true);
        EXPECT_TRUE(server::write_thumb_file(small, "jpeg"));
        EXPECT_TRUE(server::write_thumb_file(display, "jpeg"));
        return {small, display};
    }

    /// Waits until no batch runs or waits; false after the generous bound.
    bool settle() {
        return testing_support::wait_until([&] {
            {
                std::lock_guard lock(app().work.queue_mutex);
                if (!app().work.queue.empty()) return false;
            }
            std::lock_guard lock(app().work.batch_mutex);
            return app().work.batch.status != server::BatchStatus::running &&
                   !app().scan_progress.get().running;
        });
    }

private:
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::unique_ptr<server::HttpServer> server_;
    testing_support::TempDir files_;
};

/// Writes a small JPEG at `path` (folders created), large enough to be ingested.
inline void jpeg(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << ingest_fixture::jpeg_of(900, 600);
}

} // namespace loopback_sources
