// A full server state over a migrated store, with the species-decision taxonomy (ranges and
// places attached) or without one, and row writers through the writer.
#pragma once

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/decision/decision_test_support.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace geo_state_fixture {

enum class Taxonomy { none, without_geo, with_geo };

struct GeoState {
    server_tests::MigratedDb db;
    server::CreatedState created;
    server::AppState& app;

    explicit GeoState(Taxonomy kind = Taxonomy::with_geo)
        : created(make(kind)), app(*created.state.app()) {}

    server::CreatedState make(Taxonomy kind) {
        server_tests::test_home();
        std::optional<taxonomy::TaxonomyDb> taxonomy;
        if (kind != Taxonomy::none) {
            auto options = decision_test::decision_options();
            options.write_geo = kind == Taxonomy::with_geo;
            auto files = testing_support::write_taxonomy_fixture(db.dir.path() / "tax", options);
            EXPECT_TRUE(files) << files.error().message;
            auto opened = taxonomy::TaxonomyDb::open(files->taxonomy);
            EXPECT_TRUE(opened) << opened.error().message;
            if (opened) taxonomy = std::move(*opened);
        }
        return db.create({}, {}, std::move(taxonomy));
    }

    std::int64_t photo(const testing_support::Columns& columns) {
        db::WriterGuard writer = app.db.writer.lock();
        return testing_support::add_photo(writer.conn(), columns);
    }
    std::int64_t detection(std::int64_t image, const testing_support::Columns& columns) {
        db::WriterGuard writer = app.db.writer.lock();
        return testing_support::add_detection(writer.conn(), image, columns);
    }
    void exec(const std::string& sql) {
        db::WriterGuard writer = app.db.writer.lock();
        auto done = writer->exec(sql);
        EXPECT_TRUE(done) << sql << ": " << done.error().message;
    }
    /// One value as text ("NULL" for NULL).
    std::string scalar(const std::string& sql) {
        db::WriterGuard writer = app.db.writer.lock();
        return database_test::scalar(writer.conn(), sql);
    }
    std::string geo_of(std::int64_t detection) {
        return scalar("SELECT candidates_geo FROM detections WHERE id = " +
                      std::to_string(detection));
    }
};

} // namespace geo_state_fixture
