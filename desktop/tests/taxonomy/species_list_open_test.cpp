// POST "/taxonomy/reopen": a species list placed in the resources root after the start is found
// without a restart, with the start-up checks; an unreadable file says so; a start finds it too.
#include "desktop/taxonomy/species_list_open.hpp"

#include "core/config/config.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "desktop/startup/setup_hook.hpp"
#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace species_list_open_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;
using taxonomy_rig::RigOptions;

RigOptions without_taxonomy() {
    RigOptions options;
    options.taxonomy = std::nullopt;
    return options;
}

/// Removes what a case left in the resources root.
void clear_root() {
    std::error_code ec;
    for (const char* name : {"taxonomy.duckdb", "taxonomy.duckdb.wal", "geo.duckdb"})
        std::filesystem::remove(config::resources_root() / name, ec);
}

TEST(SpeciesListReopen, FindsAListPlacedAfterTheStartWithoutARestart) {
    clear_root();
    Rig rig(without_taxonomy());
    const auto root = config::resources_root();

    const json absent = rig.post_json("/taxonomy/reopen", json::object());
    EXPECT_EQ(absent["outcome"], "absent");
    EXPECT_EQ(absent["taxonomyReady"], false);
    EXPECT_TRUE(absent["reason"].is_null());
    // Named as typed: under the home when it is (the home of this process is set late).
    EXPECT_TRUE(absent["folder"].get<std::string>().ends_with("/data/io.vuda.Wrenlo"))
        << absent.dump();
    EXPECT_EQ(rig.get_json("/taxonomy/search?q=Parus")["error"], "taxonomy not loaded");

    std::filesystem::create_directories(root);
    testing_support::write_file(root / "taxonomy.duckdb", std::string(8192, 'x'));
    const json unreadable = rig.post_json("/taxonomy/reopen", json::object());
    EXPECT_EQ(unreadable["outcome"], "unreadable");
    EXPECT_EQ(unreadable["taxonomyReady"], false);
    ASSERT_TRUE(unreadable["reason"].is_string());
    EXPECT_FALSE(unreadable["reason"].get<std::string>().empty());
    EXPECT_EQ(rig.get_json("/health")["taxonomyReady"], false);

    clear_root();
    auto written = testing_support::write_taxonomy_fixture(root, {});
    ASSERT_TRUE(written) << written.error().message;
    const json opened = rig.post_json("/taxonomy/reopen", json::object());
    EXPECT_EQ(opened["outcome"], "opened");
    EXPECT_EQ(opened["taxonomyReady"], true);
    const json health = rig.get_json("/health");
    EXPECT_EQ(health["taxonomyReady"], true);
    EXPECT_EQ(health["taxonomyFolder"], absent["folder"]);
    const json found = rig.get_json("/taxonomy/search?q=Parus");
    ASSERT_TRUE(found["taxa"].is_array()) << found.dump();
    EXPECT_FALSE(found["taxa"].empty());

    // The open list stays: a second look opens nothing.
    EXPECT_EQ(rig.post_json("/taxonomy/reopen", json::object())["outcome"], "alreadyOpen");
    clear_root();
}

TEST(SpeciesListReopen, AStartFindsTheListInTheResourcesRootAndKeepsItsResourcesFolder) {
    clear_root();
    Rig rig(without_taxonomy());
    // A shipped folder without the file, as a build tree has.
    const std::filesystem::path shipped = "/nonexistent/wrenlo-resources";
    ASSERT_TRUE(testing_support::write_taxonomy_fixture(config::resources_root(), {}));
    startup::install_shipped_taxonomy(rig.state(), shipped);
    EXPECT_EQ(rig.app().shell_resource_dir.get(), std::optional(shipped));
    EXPECT_EQ(rig.get_json("/health")["taxonomyReady"], true);
    clear_root();
}

} // namespace species_list_open_test
