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

// Chooses what taxonomy a state opens with: none at all, or a copy of one of the two file sets
// that taxonomy_template writes.
enum class Taxonomy { none, without_geo, with_geo };

/// The species-decision taxonomy files (with or without the geographic database), written on
/// first use into a folder that lives as long as the process.
inline const std::optional<testing_support::TaxonomyFixtureFiles>&
taxonomy_template(bool with_geo) {
    // Declared ahead of the two results below, so it is destroyed after them; both kinds get a
    // subfolder of it.
    static testing_support::TempDir dir;
    // A failed write is reported here and returned as nullopt. The static that receives it keeps
    // that value, so later calls do not try again.
    auto write = [](const std::filesystem::path& folder,
                    bool geo) -> std::optional<testing_support::TaxonomyFixtureFiles> {
        auto options = decision_test::decision_options();
        options.write_geo = geo;
        auto files = testing_support::write_taxonomy_fixture(folder, options);
        EXPECT_TRUE(files) << files.error().message;
        if (!files) return std::nullopt;
        return std::move(*files);
    };
    if (with_geo) {
        // A static inside the branch is initialised when control first reaches it, so a process
        // that asks for one kind writes that kind alone.
        static const std::optional<testing_support::TaxonomyFixtureFiles> with =
            write(dir.path() / "with-geo", true);
        return with;
    }
    static const std::optional<testing_support::TaxonomyFixtureFiles> without =
        write(dir.path() / "without-geo", false);
    return without;
}

// Member order matters: make() reads db while created is being initialised, and app refers into
// created. Moving db below created would make the constructor use an object that does not exist
// yet.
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
            // The files are written once per process and kind, then copied for each state.
            const std::optional<testing_support::TaxonomyFixtureFiles>& files =
                taxonomy_template(kind == Taxonomy::with_geo);
            // EXPECT rather than ASSERT, because an ASSERT cannot leave a function that returns a
            // value. After a failure the state is still built, without a taxonomy.
            EXPECT_TRUE(files);
            if (files) {
                const std::filesystem::path folder = db.dir.path() / "tax";
                std::error_code ec;
                // Copies the whole folder, so the files beside the taxonomy come along under their
                // own names and the open below finds it by the same file name. A test may then
                // replace or change its copy without touching the template.
                std::filesystem::copy(files->taxonomy.parent_path(), folder,
                                      std::filesystem::copy_options::recursive, ec);
                EXPECT_FALSE(ec) << ec.message();
                auto opened = taxonomy::TaxonomyDb::open(folder / files->taxonomy.filename(),
                                                         testing_support::small_db_config());
                EXPECT_TRUE(opened) << opened.error().message;
                if (opened) taxonomy = std::move(*opened);
            }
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
    // A failing statement marks the test as failed and prints the SQL, but the test goes on.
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
