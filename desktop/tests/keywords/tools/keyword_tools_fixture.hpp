// A served state for the keyword check and the keyword import: a generated catalog "Main"
// (the given keyword rows), a folder catalog, a Lightroom catalog whose file is missing, the
// fixture taxonomy (unless turned off) and helpers to add detections and read rows back.
#pragma once

#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/keywords/lr_keyword_import_routes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/lr_keyword_import.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keyword_tools_fixture {

using json = nlohmann::json;

struct KeywordToolsOptions {
    std::string catalog = "Main";            ///< name of the generated catalog's row
    std::vector<std::string> keyword_sql;    ///< keyword rows of the generated catalog
    std::size_t big_photos = 0;              ///< photos BIG-0, BIG-1, ... (local ids 3000000 + n)
    bool taxonomy = true;
};

class KeywordToolsServer {
public:
    explicit KeywordToolsServer(const KeywordToolsOptions& options) {
        const auto base = db_.dir.path();
        std::vector<std::string> sql = {"DELETE FROM AgLibraryKeywordImage"};
        sql.insert(sql.end(), options.keyword_sql.begin(), options.keyword_sql.end());
        catalog_ = testing_support::make_lrcat_fixture(base / "main", {.stem = "Main", .previews = false,
                                                                        .big_photos = options.big_photos,
                                                                        .big_folders = 1, .extra_sql = sql})
                       .catalog;
        add_catalog(options.catalog, catalog_.string(), "lightroom");
        add_catalog("Folder", base.string(), "folder");
        add_catalog("Gone", (base / "gone.lrcat").string(), "lightroom");
        add_catalog("Quiet", (base / "quiet.lrcat").string(), "lightroom");
        std::optional<taxonomy::TaxonomyDb> tax;
        if (options.taxonomy) tax = server_tests::open_fixture_taxonomy(base / "taxonomy");
        server::ServerOptions server_options;
        server_options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, server_options, std::move(tax)));
        // Another test of the binary may have replaced the import of this build.
        server::install_import_from_keywords(&server::import_from_keywords);
        auto started = served_store::start_on_free_port(created_->state);
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
    }
    ~KeywordToolsServer() {
        if (server_) server_->stop();
    }

    server::ServerState& state() { return created_->state; }

    /// Runs one statement on the writer; fails the test when it fails.
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto writer = state().app()->db.writer.lock();
        auto done = writer->execute(text, params);
        EXPECT_TRUE(done) << text << ": " << (done ? "" : done.error().message);
        return done ? std::move(*done) : db::QueryResult{};
    }

    /// Adds a detection to photo `lr_id` of `catalog` (the photo row is made on first use).
    std::int64_t add_detection(const std::string& lr_id, const std::string& state, const std::string& candidates,
                               std::optional<std::string> validated = std::nullopt, double confidence = 0.9,
                               const std::string& catalog = "Main") {
        auto image = sql("SELECT id FROM images WHERE lr_id = ? AND catalog = ?", {lr_id, catalog});
        std::int64_t image_id = image.row_count() ? image.get_int64(0, 0).value_or(0) : 0;
        if (!image_id) {
            auto made = sql("INSERT INTO images (lr_id, catalog) VALUES (?, ?) RETURNING id", {lr_id, catalog});
            image_id = made.row_count() ? made.get_int64(0, 0).value_or(0) : 0;
        }
        auto det = sql("INSERT INTO detections (image_id, state, candidates, validated_species, rtdetr_confidence) "
                       "VALUES (?, ?, ?, ?, ?) RETURNING id",
                       {image_id, state, candidates, validated, confidence});
        return det.row_count() ? det.get_int64(0, 0).value_or(0) : 0;
    }

    test_http::Answer post(const std::string& target, const std::string& body) {
        return test_http::fetch(server_->port(), "POST", target,
                                {{"authorization", server_tests::bearer()}, {"content-type", "application/json"}},
                                body);
    }

    /// The JSON answer of a POST that must answer 200.
    json call(const std::string& target, const json& body) {
        auto answer = post(target, body.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        json parsed = json::parse(answer.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << answer.body;
        return parsed;
    }

private:
    void add_catalog(const std::string& name, const std::string& path, const char* kind) {
        auto done = db_.conn->execute("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, ?)", {name, path, kind});
        EXPECT_TRUE(done) << done.error().message;
    }

    server_tests::MigratedDb db_;
    std::filesystem::path catalog_;
    std::optional<server::CreatedState> created_;
    std::unique_ptr<server::HttpServer> server_;
};

} // namespace keyword_tools_fixture
