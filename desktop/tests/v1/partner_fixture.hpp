// A full server state over a migrated store, its route table and helpers to seed photos and
// read answers, shared by the partner API tests.
#pragma once

#include "core/journal/journal.hpp"
#include "desktop/platform/desktop_services.hpp"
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

    explicit Partner(std::optional<taxonomy::TaxonomyDb> taxonomy = std::nullopt,
                     std::shared_ptr<platform::DesktopServices> desktop = nullptr) {
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        options.dev_mode = true;
        options.desktop = std::move(desktop);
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

    /// `method` on `target` with a JSON body (and the token).
    server::Response send(const std::string& method, const std::string& target,
                          const std::string& body) const {
        return server_tests::call(*router, method, target,
                                  {{"content-type", "application/json"}}, body);
    }

    /// `method` on `target` with a multipart form of (name, content) parts, its body streamed as
    /// the frame streams it (and the token).
    server::Response
    send_form(const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& parts) const {
        static constexpr std::string_view boundary = "partnerForm7";
        std::string body;
        for (const auto& [name, value] : parts)
            body += "--" + std::string(boundary) +
                    "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        body += "--" + std::string(boundary) + "--\r\n";
        server_tests::WholeBody reader(std::move(body));
        server::Request request;
        request.method = method;
        request.target = target;
        request.path = target;
        request.headers = {
            {"host", "127.0.0.1:3947"},
            {"authorization", server_tests::bearer()},
            {"content-type", "multipart/form-data; boundary=" + std::string(boundary)}};
        request.body_reader = &reader;
        return router->handle(request);
    }

    /// The rows of a query as compact JSON arrays, one per row, for comparing stored state.
    std::vector<std::string> rows(std::string_view text) const {
        std::vector<std::string> out;
        auto guard = app().db.writer.lock();
        auto result = guard->query(text);
        EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error().message);
        if (!result) return out;
        for (std::size_t r = 0; r < result->row_count(); ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (std::size_t c = 0; c < result->column_count(); ++c) {
                if (auto i = result->get_int64(r, c))
                    row.push_back(*i);
                else if (auto t = result->get_text(r, c))
                    row.push_back(*t);
                else
                    row.push_back(nullptr);
            }
            out.push_back(row.dump());
        }
        return out;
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
