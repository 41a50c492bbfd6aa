// Adding the cloud library as a source: one catalog row per cloud catalog, its album scope, the
// queued scan, and the refusals that write nothing.
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"

#include <gtest/gtest.h>

namespace lrcloud_add_source_test {

using namespace lrcloud_tests;
using server::add_source;
using json = nlohmann::json;

using Albums = std::optional<std::vector<std::string>>;

// Each row comes back as an array in the order of the columns, so index 4 is import_scope, and SQL
// NULL becomes JSON null. Rows of other kinds stay out.
json catalog_rows(CloudLink& link) {
    return link.sql("SELECT name, kind, provider_ref, path, import_scope FROM catalogs WHERE "
                    "kind = 'lrcloud' ORDER BY name");
}

// The cloud's catalog id, kept in provider_ref, identifies the row. Adding cat-1 again must find
// that row and replace its scope, not insert a second one.
TEST(LrCloudAddSource, OneRowPerCloudCatalogWithTheLatestScope) {
    CloudLink link("1");
    link.sign_in();
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"cat-1"})")}});
    const json added = {{"name", "Lightroom cloud"}, {"ok", true}, {"queued", false}};
    EXPECT_EQ(add_source(link.state(), std::nullopt), added);
    EXPECT_EQ(catalog_rows(link), json::parse(R"([["Lightroom cloud", "lrcloud", "cat-1", "", null]])"));
    // An add starts a scan. It is ended here so that the next add finds nothing running and again
    // answers with queued false.
    link.end_scans();

    EXPECT_EQ(add_source(link.state(), Albums{{"ALBUM:a", "ALBUM:ALBUM:b"}}), added);
    EXPECT_EQ(catalog_rows(link),
              json::parse(R"([["Lightroom cloud", "lrcloud", "cat-1", "", "[\"ALBUM:a\",\"ALBUM:ALBUM:b\"]"]])"));
    link.end_scans();
    // A filled optional holding an empty list, which is not the same as nullopt. Both are stored
    // as NULL, never as "[]".
    EXPECT_EQ(add_source(link.state(), Albums{std::vector<std::string>{}}), added);
    EXPECT_EQ(catalog_rows(link)[0][4], nullptr) << "an empty pick is the whole library";
}

TEST(LrCloudAddSource, ThroughTheSourceRoute) {
    CloudLink link("1");
    link.sign_in();
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"cat-1"})")}});
    EXPECT_EQ(link.call("POST", "/source/add", R"({"kind":"lrcloud","albums":["ALBUM:a"]})"),
              json({{"name", "Lightroom cloud"}, {"ok", true}, {"queued", false}}));
    // The scope column holds the list as JSON text, so it is compared with a string and not with
    // an array.
    EXPECT_EQ(catalog_rows(link)[0][4], R"(["ALBUM:a"])");
}

TEST(LrCloudAddSource, ANewRowTakesTheFirstFreeName) {
    CloudLink link("1");
    link.sign_in();
    // The name is taken by a source of another kind, so names have to be unique over all rows and
    // not just over the cloud ones.
    link.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Lightroom cloud', '/photos', 'folder')");
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"cat-1"})")}});
    EXPECT_EQ(add_source(link.state(), std::nullopt)["name"], "Lightroom cloud (2)");
}

TEST(LrCloudAddSource, QueuesTheBareAlbumIds) {
    CloudLink link("1");
    link.sign_in();
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"cat-1"})")}});
    {
        // A running batch keeps the new scan waiting.
        std::lock_guard lock(link.app().work.batch_mutex);
        // Set under the mutex that guards the batch; the block ends the lock before add_source is
        // called.
        link.app().work.batch.status = server::BatchStatus::running;
    }
    const json added = add_source(link.state(), Albums{{"ALBUM:a", "ALBUM:ALBUM:b", "ALBUM:"}});
    EXPECT_EQ(added["queued"], true);
    // Held to the end of the test, because job points into the queue.
    std::lock_guard lock(link.app().work.queue_mutex);
    ASSERT_EQ(link.app().work.queue.size(), 1u);
    const auto* job = std::get_if<server::LrCloud>(&link.app().work.queue.front().work);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->album, "Lightroom cloud");
    // The prefix is taken off as often as it occurs, so "ALBUM:ALBUM:b" gives b. "ALBUM:" leaves
    // nothing and is dropped. The row's scope, by contrast, keeps the picked ids with their
    // prefixes.
    EXPECT_EQ(job->ids, (std::vector<std::string>{"a", "b"}));
}

TEST(LrCloudAddSource, RefusalsWriteNoRow) {
    struct Case {
        const char* name;
        std::optional<std::string> connected;
        bool signed_in;
        json catalog;
        const char* error;
        const char* setting_after;
    };
    // Only a missing sign-in changes the setting, from "1" to "0". A failed catalog request leaves
    // it at "1", so a passing network problem does not end the link. An empty id counts as such a
    // failure even with status 200.
    const Case cases[] = {
        {"not connected", std::nullopt, true, answer(200, R"({"id":"c"})"), "lrcloud_not_connected", "<unset>"},
        {"sign-in gone", "1", false, answer(200, R"({"id":"c"})"), "lrcloud_reauth_required", "0"},
        {"catalog without id", "1", true, answer(200, R"({"id":""})"), "lrcloud_network", "1"},
        {"catalog refused", "1", true, answer(403, R"({"code":"1001"})"), "lrcloud_network", "1"},
    };
    for (const Case& c : cases) {
        CloudLink link(c.connected);
        if (c.signed_in) link.sign_in();
        link.cloud.server.set_routes({{"/v2/catalog", c.catalog}});
        EXPECT_EQ(add_source(link.state(), std::nullopt), json({{"error", c.error}, {"ok", false}})) << c.name;
        EXPECT_EQ(catalog_rows(link), json::array()) << c.name;
        EXPECT_EQ(link.setting("lrcloud_connected"), c.setting_after) << c.name;
    }
}

TEST(LrCloudAddSource, AlbumIdsOfPickedNodes) {
    using server::album_ids;
    // An id without the prefix is kept as it is, and the order of the pick is preserved.
    EXPECT_EQ(album_ids({"ALBUM:a", "ALBUM:ALBUM:b", "ALBUM:", "c", "", "ALBUM:ALBUM:"}),
              (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace lrcloud_add_source_test
