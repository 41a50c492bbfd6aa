// A stored photo of 640 x 480 with its thumbnail and boxes, the full state and the route table
// over it, for the box-edit, manual-box, refine and re-classification tests.
#pragma once

#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace edit_fixture {

using ingest_fixture::box;

struct Photo {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    server::Router router;
    std::string lr_id = "photo-1";

    explicit Photo(std::vector<inference::Detection> boxes,
                   const std::vector<std::pair<std::string, std::string>>& settings = {})
        : store(with_token(settings)), router(server::build_router(store.state())) {
        EXPECT_TRUE(server::persist_identify_work(
            store.state(), ingest_fixture::work_for(lr_id, 640, 480, std::move(boxes))));
    }

    /// Loads the stand-in species engine into the state's slot.
    void engine() { species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f}); }

    /// The same engine loaded from a shard that has no insect part, so insect boxes are held
    /// back.
    void engine_without_insects() {
        engine();
        const auto folder = dir.path() / "index";
        std::filesystem::rename(folder / bioclip::kFullIndexFile, folder / "aves-shard.usearch");
        auto catalog = bioclip::load_catalog(dir.path() / "catalog.json");
        ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
        auto set = bioclip::load_index_set(folder, catalog->size());
        ASSERT_TRUE(set.has_value()) << set.error().message;
        ASSERT_FALSE(set->insects);
        store.app().encoder.set(std::make_shared<bioclip::BioclipEngine>(
            std::vector<bioclip::ModelSession>{bioclip_fixtures::cpu_session()}, *catalog,
            std::move(*set)));
    }

    server::Response post(const std::string& target, const std::string& body,
                          bool token = true) const {
        server::Headers headers{{"content-type", "application/json"}};
        if (token) headers.emplace_back("authorization", server_tests::bearer());
        return server_tests::call(router, "POST", target, headers, body,
                                  token ? server_tests::Auth::token : server_tests::Auth::none);
    }

    static nlohmann::json json_of(const server::Response& response) {
        return nlohmann::json::parse(response.body, nullptr, false);
    }

    /// The photo's boxes' ids, left to right.
    std::vector<std::int64_t> ids() const {
        auto rows = store.sql("SELECT id FROM detections ORDER BY bbox_x, id");
        std::vector<std::int64_t> out;
        for (std::size_t r = 0; r < rows.row_count(); ++r) out.push_back(*rows.get_int64(r, 0));
        return out;
    }

    std::int64_t changes(std::string_view kind) const {
        return store.count("SELECT COUNT(*) FROM changes WHERE kind = ?", {std::string(kind)});
    }

    /// Removes the stored thumbnail files and their recorded path.
    void drop_thumbnail() const {
        auto rows = store.sql("SELECT thumbnail_path FROM images");
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            if (auto path = rows.get_text(r, 0)) std::filesystem::remove(*path);
        std::filesystem::remove_all(store.app().thumbs_dir);
        store.sql("UPDATE images SET thumbnail_path = NULL");
    }

private:
    static const std::vector<std::pair<std::string, std::string>>&
    with_token(const std::vector<std::pair<std::string, std::string>>& settings) {
        (void)server_tests::test_token();
        return settings;
    }
};

} // namespace edit_fixture
