// A full server state over a migrated database for the metadata write-back tests, with helpers
// to add photos, flip the file-write switches and read rows back through the writer.
#pragma once

#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace metadata_tests {

class MetadataState {
public:
    MetadataState() : created_(db_.create({}, options())) {}
    /// The same state with the keyword taxonomy open (`with_taxonomy`).
    explicit MetadataState(bool with_taxonomy)
        : created_(db_.create({}, options(),
                              with_taxonomy ? sync_taxonomy::open(db_.dir.path() / "taxonomy")
                                            : std::nullopt)) {}

    server::ServerState& state() { return created_.state; }
    server::UiEventReceiver& events() { return created_.events; }
    const std::filesystem::path& dir() const { return db_.dir.path(); }

    void set_switches(bool lr_sidecar, bool jpeg, bool psd) {
        state().app()->settings.with([&](server::ServerSettings& s) {
            s.lr_write_xmp_sidecar = lr_sidecar;
            s.auto_write_keywords_jpeg = jpeg;
            s.auto_write_keywords_psd = psd;
        });
    }

    /// Runs one statement on the writer; fails the test when it fails.
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto writer = state().app()->db.writer.lock();
        auto done = writer->execute(text, params);
        EXPECT_TRUE(done) << text << ": " << (done ? "" : done.error().message);
        return done ? std::move(*done) : db::QueryResult{};
    }

    /// Adds a photo row of `catalog` (created with `kind` when not there yet).
    std::int64_t add_photo(const std::string& lr_id, const std::string& catalog = "Main",
                           const std::string& kind = "lightroom") {
        sql("INSERT INTO catalogs (name, kind) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM "
            "catalogs WHERE name = ?)",
            {catalog, kind, catalog});
        auto row = sql("INSERT INTO images (lr_id, catalog) VALUES (?, ?) RETURNING id",
                       {lr_id, catalog});
        return row.row_count() ? row.get_int64(0, 0).value_or(0) : 0;
    }

    /// The named column of the photo as text ("NULL" for NULL).
    std::string column(const std::string& lr_id, const std::string& name) {
        auto row = sql("SELECT CAST(" + name + " AS VARCHAR) FROM images WHERE lr_id = ?",
                       {lr_id});
        if (row.row_count() == 0) return "<no row>";
        return row.get_text(0, 0).value_or("NULL");
    }

private:
    // The served state finds the run's API token here.
    static server::ServerOptions options() {
        server::ServerOptions out;
        out.app_support_dir = server_tests::test_home() / "app-support";
        return out;
    }

    server_tests::MigratedDb db_;
    server::CreatedState created_;
};

} // namespace metadata_tests
