// A server state over a migrated database with the route table, for the storage, backup and
// reset routes; the configuration file of the run's home starts absent.
#pragma once

#include "core/config/config.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace settings_routes_test {

class RouteServer {
public:
    RouteServer() {
        server_tests::test_home();
        std::filesystem::remove(config::config_path());
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options));
        router_.emplace(server::build_router(created_->state));
    }

    server::Response send(const std::string& method, const std::string& path,
                          const std::string& body = {}) {
        server::Headers headers;
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, method, path, std::move(headers), body);
    }

    nlohmann::json get(const std::string& path) {
        auto answer = send("GET", path);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    void exec(std::string_view sql) {
        auto guard = app().db.writer.lock();
        auto done = guard.conn().exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }

    std::int64_t count(std::string_view sql) {
        auto guard = app().db.writer.lock();
        auto rows = guard.conn().query(sql);
        EXPECT_TRUE(rows) << rows.error().message;
        return rows ? rows->get_int64(0, 0).value_or(-1) : -1;
    }

    server::AppState& app() { return *created_->state.app(); }
    server::ServerState& state() { return created_->state; }
    std::filesystem::path data_dir() { return db_.dir.path(); }
    /// Ends the state (the database closes), as a worker's exit does.
    void stop() {
        router_.reset();
        created_.reset();
    }
    /// Ends the state and starts a new one on the same database, as a worker's restart does.
    void restart() {
        stop();
        auto conn = db::Connection::connect(*db_.database);
        ASSERT_TRUE(conn) << conn.error().message;
        db_.conn = std::move(*conn);
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options));
        router_.emplace(server::build_router(created_->state));
    }

private:
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace settings_routes_test
