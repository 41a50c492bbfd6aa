// "/taxonomy/overview" and "/species-catalog-size" through the route table: the cache file per
// overview key (written once, read back, replaced when unreadable, one computation for
// concurrent misses) and the catalogue-size cell that is never set empty.
#include "desktop/taxonomy/overview_routes.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace overview_routes_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using taxonomy_rig::Rig;
using taxonomy_rig::RigOptions;

const std::string kComputedLine = "[taxonomy] overview computed in ";

// An empty cache folder of the rig's application-support folder.
fs::path fresh_cache_folder(Rig& rig) {
    const fs::path folder = rig.state().options().app_support_dir / "taxonomy-overview";
    fs::remove_all(folder);
    return folder;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// The overview answer and how many computations it wrote to standard error.
std::pair<json, std::size_t> overview_of(Rig& rig) {
    testing::internal::CaptureStderr();
    json body = rig.get_json("/taxonomy/overview");
    return {body, server_tests::count_of(testing::internal::GetCapturedStderr(), kComputedLine)};
}

TEST(TaxonomyOverview, CacheFileIsWrittenReadAndReplaced) {
    Rig rig;
    const fs::path folder = fresh_cache_folder(rig);
    const std::string file_name = server::overview_cache_name(rig.app().taxonomy->overview_key());

    auto [first, computed] = overview_of(rig);
    EXPECT_EQ(computed, 1u);
    EXPECT_EQ(files_in(folder), std::vector<std::string>{file_name});
    EXPECT_EQ(first["version"], "2026.1");
    EXPECT_EQ(first["species"], 17);
    EXPECT_EQ(first.size(), 19u) << first.dump();

    auto [second, recomputed] = overview_of(rig);
    EXPECT_EQ(recomputed, 0u);
    EXPECT_EQ(second, first);

    // A truncated file, or JSON that is no overview, is computed again and replaced.
    const std::string whole = testing_support::read_file(folder / file_name);
    for (const std::string& stored : {whole.substr(0, whole.size() / 2), std::string("{}")}) {
        std::ofstream(folder / file_name, std::ios::trunc) << stored;
        auto [again, counted] = overview_of(rig);
        EXPECT_EQ(counted, 1u) << stored;
        EXPECT_EQ(again["nodes"], first["nodes"]);
        EXPECT_EQ(json::parse(testing_support::read_file(folder / file_name))["nodes"],
                  first["nodes"]);
    }
}

TEST(TaxonomyOverview, ConcurrentMissesComputeOnce) {
    Rig rig;
    fresh_cache_folder(rig);
    testing::internal::CaptureStderr();
    server::Response answers[2];
    {
        std::jthread a([&] { answers[0] = rig.get("/taxonomy/overview"); });
        std::jthread b([&] { answers[1] = rig.get("/taxonomy/overview"); });
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server_tests::count_of(err, kComputedLine), 1u) << err;
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, answers[1].body);
}

TEST(TaxonomyOverview, KeyCharactersInTheFileName) {
    struct Case {
        const char* key;
        const char* name;
    };
    static const Case cases[] = {
        {"2026.1-n10-m99-f2", "2026.1-n10-m99-f2.json"},
        {"a b/c:d", "a_b_c_d.json"},
        {"é+x", "__x.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::overview_cache_name(c.key), c.name) << c.key;

    RigOptions options;
    options.taxonomy->taxonomy_version = "2026 1/a:b.c-d";
    Rig rig(options);
    const fs::path folder = fresh_cache_folder(rig);
    EXPECT_EQ(rig.get_json("/taxonomy/overview")["version"], "2026 1/a:b.c-d");
    const std::vector<std::string> files = files_in(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with("2026_1_a_b.c-d-n")) << files[0];
    EXPECT_TRUE(files[0].ends_with("-f2.json")) << files[0];
}

TEST(TaxonomyOverview, CatalogSizeWithoutThenWithTaxonomy) {
    Rig rig({.taxonomy = std::nullopt});
    auto overview = rig.get("/taxonomy/overview");
    EXPECT_EQ(overview.status, 503);
    EXPECT_EQ(overview.body, R"({"error":"taxonomy not loaded"})");
    EXPECT_EQ(rig.get("/species-catalog-size").body, "{}");

    // Once a taxonomy is open the map is computed (no key for a group without species) and kept,
    // also after the taxonomy is gone.
    testing_support::TempDir dir;
    testing_support::TaxonomyFixtureOptions without_insects;
    without_insects.extra_taxonomy_sql = {"DELETE FROM bioclip_catalog WHERE class = 'Insecta'"};
    rig.state().set_taxonomy(server_tests::open_fixture_taxonomy(dir.path(), without_insects));
    const char* sizes = R"({"aquatic":2,"bird":3,"mammal":1,"reptile":1})";
    EXPECT_EQ(rig.get("/species-catalog-size").body, sizes);
    rig.state().set_taxonomy(std::nullopt);
    EXPECT_EQ(rig.get("/species-catalog-size").body, sizes);
}

} // namespace overview_routes_test
