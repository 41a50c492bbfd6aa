// A migrated database in a temporary data folder and a full server state over it.
#pragma once

#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace server_tests {

/// An opened and migrated database file in a temporary folder: a copy of the migrated
/// template, opened with the settings of a tiny database.
struct MigratedDb {
    testing_support::TempDir dir;
    /// The data folder: `dir`, or the folder `below` names inside it.
    std::filesystem::path data;
    std::optional<db::Database> database;
    std::optional<db::Connection> conn;

    MigratedDb(testing_support::CopyMode mode = testing_support::CopyMode::file,
               const std::filesystem::path& below = {})
        : data(below.empty() ? dir.path() : dir.path() / below) {
        std::filesystem::create_directories(data);
        auto opened = testing_support::open_migrated_copy(data / "wrenlo.duckdb", mode);
        EXPECT_TRUE(opened) << opened.error().message;
        if (!opened) return;
        database = std::move(*opened);
        auto c = db::Connection::connect(*database);
        EXPECT_TRUE(c) << c.error().message;
        conn = std::move(*c);
    }

    void set(std::string_view key, std::string_view value) {
        auto done = database_migrations::set_setting(*conn, key, value);
        EXPECT_TRUE(done) << done.error().message;
    }

    std::string get(std::string_view key) {
        return database_migrations::get_setting(*conn, key, "<unset>");
    }

    /// Builds the full state; the connection moves into the writer.
    server::CreatedState create(std::map<std::string, std::string> env = {},
                                server::ServerOptions options = {},
                                std::optional<taxonomy::TaxonomyDb> taxonomy = std::nullopt) {
        auto handles = db::build_database_handles(std::move(*conn));
        conn.reset();
        EXPECT_TRUE(handles) << handles.error().message;
        server::CreateArgs args{std::move(*handles), std::move(taxonomy), data / "thumbnails",
                                std::move(options),  {},           {}};
        args.env = [env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        return server::ServerState::create(std::move(args));
    }
};

/// The small fixture taxonomy (with the rows `options` add), written into `folder` and opened;
/// nothing (with a test failure) when it cannot be written or opened.
inline std::optional<taxonomy::TaxonomyDb>
open_fixture_taxonomy(const std::filesystem::path& folder,
                      const testing_support::TaxonomyFixtureOptions& options = {}) {
    auto files = testing_support::write_taxonomy_fixture(folder, options);
    EXPECT_TRUE(files) << files.error().message;
    if (!files) return std::nullopt;
    auto opened = taxonomy::TaxonomyDb::open(files->taxonomy, testing_support::small_db_config());
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

} // namespace server_tests
