// A migrated store with (or without) the small test taxonomy and the route table over it, for
// the taxonomy route tests; requests run through the table without sockets.
#pragma once

#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace taxonomy_rig {

using json = nlohmann::json;

/// Rows every taxonomy route test shares (one fixture build per process): a species code and
/// a capitalised copy of the English name among the wildcat's French names.
inline testing_support::TaxonomyFixtureOptions shared_options() {
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql = {
        "INSERT INTO vernacular_names VALUES (100, 90, 'PUCO', 'fr', 'inat', false, 3, true), "
        "(101, 90, 'WILDCAT', 'fr', 'inat', false, 4, true)"};
    return options;
}

struct RigOptions {
    /// The taxonomy to open; nothing runs the routes without one.
    std::optional<testing_support::TaxonomyFixtureOptions> taxonomy = shared_options();
    /// Settings stored before the state reads them.
    std::map<std::string, std::string> settings;
};

class Rig {
public:
    explicit Rig(RigOptions options = {}) {
        for (const auto& [key, value] : options.settings)
            db_.set(key, value);
        std::optional<taxonomy::TaxonomyDb> tax;
        if (options.taxonomy)
            tax =
                server_tests::open_fixture_taxonomy(db_.dir.path() / "taxonomy", *options.taxonomy);
        server::ServerOptions server_options;
        server_options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, server_options, std::move(tax)));
        router_.emplace(server::build_router(created_->state));
    }

    server::ServerState& state() { return created_->state; }
    server::AppState& app() { return *created_->state.app(); }
    const server::Router& router() const { return *router_; }

    server::Response get(const std::string& target) {
        return server_tests::call(*router_, "GET", target);
    }
    server::Response post(const std::string& target, const json& body) {
        return server_tests::call(*router_, "POST", target, {{"content-type", "application/json"}},
                                  body.dump());
    }
    /// The JSON body of an answer that must have `status`.
    static json body_of(const server::Response& answer, int status = 200) {
        EXPECT_EQ(answer.status, status) << answer.body;
        json parsed = json::parse(answer.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << answer.body;
        return parsed;
    }
    json get_json(const std::string& target, int status = 200) {
        return body_of(get(target), status);
    }
    json post_json(const std::string& target, const json& body, int status = 200) {
        return body_of(post(target, body), status);
    }

    /// Runs `sql` on the writer (test rows of the main database).
    void exec(const std::string& sql) {
        auto writer = app().db.writer.lock();
        auto done = writer->exec(sql);
        EXPECT_TRUE(done) << done.error().message;
    }

private:
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace taxonomy_rig
