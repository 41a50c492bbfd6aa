// A migrated store filled by the test, the full server state over it and its router.
#pragma once

#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace detections_tests {

/// Fills a fresh store with `fill`, then builds the state and the router over it.
class Store {
public:
    /// `with_taxonomy` opens the small fixture taxonomy for the state.
    explicit Store(const std::function<void(db::Connection&)>& fill,
                   std::map<std::string, std::string> settings = {}, bool with_taxonomy = false) {
        // The rows hold the versions the test chose: the one-time start-up backfill of thumbnail
        // versions (from files, none here) has run already.
        db_.set("thumb_versions_backfilled", "1");
        for (const auto& [key, value] : settings) db_.set(key, value);
        fill(*db_.conn);
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        std::optional<taxonomy::TaxonomyDb> taxonomy;
        if (with_taxonomy) taxonomy = server_tests::open_fixture_taxonomy(db_.dir.path() / "taxonomy");
        created_.emplace(db_.create({}, options, std::move(taxonomy)));
        router_.emplace(server::build_router(created_->state));
    }

    server::AppState& app() { return *created_->state.app(); }
    server::ServerState& state() { return created_->state; }

    server::Response get(const std::string& target) {
        return server_tests::call(*router_, "GET", target);
    }

    server::Response post(const std::string& target, const std::string& body,
                          bool json_type = true, bool token = true) {
        server::Headers headers;
        if (token) headers.emplace_back("authorization", server_tests::bearer());
        if (json_type) headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, "POST", target, headers, body,
                                  token ? server_tests::Auth::token : server_tests::Auth::none);
    }

    /// Any method; a body goes as JSON. Without `token` no Authorization is sent.
    server::Response send(const std::string& method, const std::string& target,
                          const std::string& body = {}, bool token = true) {
        server::Headers headers;
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, method, target, headers, body,
                                  token ? server_tests::Auth::token : server_tests::Auth::none);
    }

private:
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace detections_tests
