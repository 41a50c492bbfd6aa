// A full state for re-run tests: the router, the stand-in detector and species engine, and
// stored photos with thumbnails on disk.
#pragma once

#include "core/inference/detector.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace rerun_fixture {

// Gives a test one migrated database, a server state and a router built on it, all held for the
// life of the object. Requests go through the router with a bearer header, as a client's would,
// and the effects are then read back by SQL or from the batch record. The SQL helpers take the
// writer lock and the batch helpers take the batch mutex, each for the length of one call. Nothing
// is loaded at first: a test adds the detector, the engine and photos as it needs them, so it can
// also try the refusals.
class Rerun {
public:
    // The state comes first because the router is built from it; both members are optionals so
    // that they can be filled here, once the options are set.
    Rerun() {
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options));
        router_.emplace(server::build_router(created_->state));
    }

    server::AppState& app() const { return *created_->state.app(); }
    const server::ServerState& state() const { return created_->state; }
    const std::filesystem::path& dir() const { return files_.path(); }

    // ASSERT_TRUE returns from this helper alone, so after a failed load the calling test still
    // runs on, without a detector.
    void load_detector() {
        auto loaded = inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
        ASSERT_TRUE(loaded) << loaded.error().message;
        app().detector.set(*loaded);
    }
    void load_engine() {
        std::filesystem::create_directories(files_.path() / "engine");
        species_engine_fixture::install_engine(app(), files_.path() / "engine", {0.9f, 0.8f, 0.7f});
    }

    /// A stored photo with a thumbnail of the fixtures' colour; returns its image id.
    std::int64_t photo(const std::string& lr_id, const std::string& catalog = "Main",
                       bool thumbnail = true) {
        // The path is stored in the row even when `thumbnail` is false; the row then names a file
        // that was never written.
        const auto path = files_.path() / (lr_id + ".jpg");
        if (thumbnail) {
            // The inner scope closes the stream, so the whole JPEG is on disk before the row that
            // points to it exists.
            std::ofstream out(path, std::ios::binary);
            out << ingest_fixture::jpeg_of(96, 64);
        }
        auto guard = app().db.writer.lock();
        return testing_support::add_photo(guard.conn(), {{"lr_id", lr_id},
                                                         {"catalog", catalog},
                                                         {"thumbnail_path", path.string()}});
    }

    server::Response post(const std::string& target, const std::string& body) {
        server::Headers headers{{"authorization", server_tests::bearer()},
                                {"content-type", "application/json"}};
        return server_tests::call(*router_, "POST", target, headers, body);
    }
    server::Response get(const std::string& target) {
        server::Headers headers{{"authorization", server_tests::bearer()}};
        return server_tests::call(*router_, "GET", target, headers);
    }
    static nlohmann::json body_of(const server::Response& r) { return nlohmann::json::parse(r.body); }

    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto guard = app().db.writer.lock();
        auto rows = guard->execute(text, params);
        // EXPECT, not ASSERT, because the function returns a value: a failed statement marks the
        // test failed and yields an empty result.
        EXPECT_TRUE(rows) << text << ": " << rows.error().message;
        return rows ? std::move(*rows) : db::QueryResult{};
    }
    std::int64_t count(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto rows = sql(text, params);
        // No row or no value gives -1, which keeps a failed query from passing for a count of 0.
        return rows.row_count() ? rows.get_int64(0, 0).value_or(-1) : -1;
    }

    // The callable runs under the mutex. It should return a copy, since decltype(auto) would pass
    // a reference out past the unlock.
    template <class Fn> decltype(auto) batch(Fn&& fn) {
        std::lock_guard lock(app().work.batch_mutex);
        return fn(app().work.batch);
    }
    /// Waits (up to 60 s) until `check` holds on the batch record.
    bool wait_for_batch(const std::function<bool(const server::BatchState&)>& check) {
        // The mutex is released between polls so that the workers can move the record on. A state
        // that passes between two polls is missed, so wait for one that lasts.
        return testing_support::wait_until(
            [&] { return batch([&](server::BatchState& b) { return check(b); }); },
            std::chrono::seconds(60));
    }

private:
    // Members are destroyed in reverse order: the router and state go before the database and the
    // folder whose files they were given.
    testing_support::TempDir files_;
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace rerun_fixture
