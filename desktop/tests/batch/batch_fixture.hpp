// A full server state over a migrated store, its router and short ways to call the batch routes.
#pragma once

#include "core/tests/support/wait.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace batch_fixture {

// Builds a complete server state on a migrated store and sends requests straight to its router.
// The constructor fills the store, creates the state and then the router; tests call the routes
// through get and post and look at the batch record through batch, which holds its mutex. Members
// are destroyed in reverse order, so the router goes before the state and the state before the
// store.
class Server {
public:
    explicit Server(const std::function<void(db::Connection&)>& fill = {},
                    std::shared_ptr<platform::LightroomHost> host = nullptr) {
        // Runs before the state is created, so whatever creation reads already includes these
        // rows.
        if (fill) fill(*db_.conn);
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        options.lightroom_host = std::move(host);
        created_.emplace(db_.create({}, options));
        router_.emplace(server::build_router(created_->state));
    }

    // Dereferences without a check: this fixture relies on a state that has an application behind
    // it.
    server::AppState& app() { return *created_->state.app(); }
    const server::ServerState& state() { return created_->state; }

    /// Runs `fn` on the batch record under its lock.
    template <class Fn> decltype(auto) batch(Fn&& fn) {
        std::lock_guard lock(app().work.batch_mutex);
        // The lock ends with this call, so `fn` should return a value; a reference into the record
        // would be used unlocked.
        return fn(app().work.batch);
    }

    server::Response get(const std::string& target) {
        return server_tests::call(*router_, "GET", target);
    }

    server::Response post(const std::string& target, const std::string& body = {},
                          std::optional<std::string> agent = std::nullopt, bool json_type = true) {
        server::Headers headers;
        headers.emplace_back("authorization", server_tests::bearer());
        // The authorization header is sent regardless; only the content type can be left out, to
        // test its refusal.
        if (json_type) headers.emplace_back("content-type", "application/json");
        if (agent) headers.emplace_back("user-agent", *agent);
        return server_tests::call(*router_, "POST", target, headers, body);
    }

    /// Waits (up to 20 s) until `check` holds on the batch record; false when it never did.
    bool wait_for_batch(const std::function<bool(const server::BatchState&)>& check) {
        // Each check takes the lock anew, so the record can change between tries.
        return testing_support::wait_until(
            [&] { return batch([&](server::BatchState& b) { return check(b); }); },
            std::chrono::seconds(20));
    }

    static nlohmann::json body_of(const server::Response& response) {
        // Throws when the body is not JSON, which fails the calling test.
        return nlohmann::json::parse(response.body);
    }

private:
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace batch_fixture
