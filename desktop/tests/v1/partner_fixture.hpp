// A full server state over a migrated store, its route table and helpers to seed photos and
// read answers, shared by the partner API tests.
#pragma once

#include "core/journal/journal.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace partner_tests {

struct Partner {
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;
    std::optional<server::Router> router;

    explicit Partner(std::optional<taxonomy::TaxonomyDb> taxonomy = std::nullopt) {
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        options.dev_mode = true;
        created.emplace(db.create({}, std::move(options), std::move(taxonomy)));
        router.emplace(server::build_router(created->state));
    }

    server::ServerState& state() { return created->state; }
    server::AppState& app() const { return *created->state.app(); }

    void sql(std::string_view text, const std::vector<db::Param>& params = {}) const {
        auto guard = app().db.writer.lock();
        auto done = guard->execute(text, params);
        ASSERT_TRUE(done) << text << ": " << done.error().message;
    }

    /// One journal row for `lr_id` through the writer, as a data change would record it.
    std::int64_t journal_change(std::string_view lr_id) const {
        auto guard = app().db.writer.lock();
        return journal::record_change(guard.conn(), lr_id, journal::analysis_done).value_or(-1);
    }

    void set_threshold(float value) const {
        app().settings.with([&](server::ServerSettings& s) { s.rtdetr_min_confidence = value; });
    }

    server::Response get(const std::string& target) const {
        return server_tests::call(*router, "GET", target);
    }

    /// The JSON body of a 200 GET (a test failure otherwise).
    nlohmann::json get_json(const std::string& target) const {
        auto answer = get(target);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_FALSE(body.is_discarded()) << answer.body;
        return body;
    }
};

/// The keys of an object in the order the text names them.
inline std::vector<std::string> key_order(const std::string& object_text) {
    std::vector<std::string> keys;
    auto parsed = nlohmann::ordered_json::parse(object_text, nullptr, false);
    if (parsed.is_object())
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            keys.push_back(it.key());
    return keys;
}

} // namespace partner_tests
