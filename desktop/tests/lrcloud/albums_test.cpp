// The album picker's tree and its background count: the tree's order and folder sums, the
// first answer while the count starts, reuse for 600 s, and a count that finds the sign-in gone.
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"

#include <gtest/gtest.h>

namespace lrcloud_albums_test {

using namespace lrcloud_tests;
using server::Album;
using server::AlbumsCache;
using json = nlohmann::json;

// An album without a parent is a root of the tree.
Album album(std::string id, std::string name, std::optional<std::string> parent = {},
            bool folder = false) {
    return Album{std::move(id), std::move(name), std::move(parent), std::nullopt, folder};
}

// Root ids and counts of a tree, depth first: "id=count".
std::vector<std::string> flatten(const json& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) {
        // dump() keeps an unknown count apart from zero: they read "f=null" and "f=0".
        out.push_back(n["id"].get<std::string>() + "=" + n["count"].dump());
        // Each level adds two blanks to what the level below returned, so the indentation shows
        // the depth.
        for (auto& child : flatten(n["children"]))
            out.push_back("  " + child);
    }
    return out;
}

TEST(LrCloudAlbums, TreeOrderAndFolderCounts) {
    struct Case {
        const char* name;
        std::vector<Album> albums;
        std::map<std::string, std::uint64_t> counts;
        std::vector<std::string> tree;
    };
    // The folder zeta comes before Alpha although its name sorts last. For F the sum is 3 + 4 = 7;
    // without a count for y it is null and not 3, since a partial sum would look like a real one.
    // A folder without children sums to 0, whereas an album without a count is null. The album x,
    // whose parent is not listed, moves to the top level so that it is not lost.
    const Case cases[] = {
        {"folders first, then by lower-cased name",
         {album("b", "beta"), album("a", "Alpha"), album("z", "zeta", {}, true)},
         {{"a", 1}, {"b", 2}},
         {"z=0", "a=1", "b=2"}},
        {"a folder sums its children",
         {album("f", "F", {}, true), album("x", "x", "f"), album("y", "y", "f")},
         {{"x", 3}, {"y", 4}},
         {"f=7", "  x=3", "  y=4"}},
        {"one uncounted child makes the sum unknown",
         {album("f", "F", {}, true), album("x", "x", "f"), album("y", "y", "f")},
         {{"x", 3}},
         {"f=null", "  x=3", "  y=null"}},
        {"an album whose folder is not listed is a root",
         {album("x", "x", "gone"), album("f", "F", {}, true), album("g", "G", "f", true)},
         {},
         {"f=0", "  g=0", "x=null"}},
    };
    for (const Case& c : cases) {
        AlbumsCache cache;
        cache.albums = c.albums;
        cache.counts = c.counts;
        const json tree = server::albums_json(cache);
        EXPECT_EQ(flatten(tree["albums"]), c.tree) << c.name;
        EXPECT_EQ(tree["approxBytesPerPhoto"], 350000);
        // No total was put in the cache, and it is reported as null, not as 0.
        EXPECT_EQ(tree["libraryTotal"], nullptr);
    }
}

json resources(const json& items) {
    return {{"resources", items}};
}

// A small library with a known result: album a lies in folder z and has two photos, b is empty,
// and there are three photos in all. The third is in no album, so the total cannot be had by
// adding up the albums.
void serve_library(CloudLink& link) {
    // Album a is listed before its folder z, so the tree has to be built after the whole list is
    // read.
    const json albums = resources(
        {{{"id", "b"}, {"subtype", "collection"}, {"payload", {{"name", "beta"}}}},
         {{"id", "a"}, {"subtype", "collection"}, {"payload", {{"name", "Alpha"}, {"parent", {{"id", "z"}}}}}},
         {{"id", "z"}, {"subtype", "collection_set"}, {"payload", {{"name", "zeta"}}}}});
    const json members = resources({{{"asset", {{"id", "p1"}}}}, {{"asset", {{"id", "p2"}}}}});
    // Only p1 carries a time of change. That time returns as updated_since in the last route, so
    // the two have to be changed together.
    const json assets = resources({{{"id", "p1"}, {"subtype", "image"}, {"updated", "2024-01-01T00:00:00Z"}},
                                   {{"id", "p2"}, {"subtype", "image"}},
                                   {{"id", "p3"}, {"subtype", "image"}}});
    link.cloud.server.set_routes(
        // The catalog answers late, so the first answer is built before the count can end.
        {{"/v2/catalog", {{"status", 200}, {"body", R"({"id":"c"})"}, {"delay", 0.2}}},
         {"/v2/catalogs/c/albums?subtype=collection%3Bcollection_set&limit=500", answer(200, albums.dump())},
         {"/v2/catalogs/c/albums/a/assets?limit=500", answer(200, members.dump())},
         {"/v2/catalogs/c/albums/b/assets?limit=500", answer(200, resources(json::array()).dump())},
         {"/v2/catalogs/c/assets?limit=500&exclude=incomplete&subtype=image", answer(200, assets.dump())},
         {"/v2/catalogs/c/assets?limit=500&exclude=incomplete&updated_since=2024-01-01T00%3A00%3A00Z",
          answer(200, resources(json::array()).dump())}});
}

TEST(LrCloudAlbums, FirstAnswerStartsTheCountWhichIsReusedForTenMinutes) {
    CloudLink link("1");
    link.sign_in();
    serve_library(link);
    // The request does not wait for the cloud: it starts the count and answers from the still
    // empty cache.
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums"),
              json({{"albums", json::array()},
                    {"approxBytesPerPhoto", 350000},
                    {"counting", true},
                    {"libraryTotal", nullptr},
                    {"ok", true}}));
    // The count runs in the background, so the cache is read only once it has ended.
    link.wait_for_count();
    const json tree = link.call("GET", "/source/lrcloud/albums");
    EXPECT_EQ(flatten(tree["albums"]), (std::vector<std::string>{"z=2", "  a=2", "b=0"}));
    EXPECT_EQ(tree["libraryTotal"], 3);
    EXPECT_EQ(tree["counting"], false);
    // Ages are measured on the fixture's clock, which the test moves by hand, so the limit can be
    // checked to the second.
    EXPECT_EQ(link.cache().counted_at, link.clock.load());
    EXPECT_EQ(link.cloud.server.requests_to("/v2/catalog"), 1u);

    // At an age of exactly 600 s the count is still reused; one second more, 601, starts a new
    // one.
    link.clock += 600;
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums")["counting"], false);
    EXPECT_EQ(link.cloud.server.requests_to("/v2/catalog"), 1u);
    link.clock += 1;
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums")["counting"], true);
    link.wait_for_count();
    // Each count asks for the catalog once, so this number tells how many counts have run.
    EXPECT_EQ(link.cloud.server.requests_to("/v2/catalog"), 2u);
    // The second count lists only what changed since the first.
    EXPECT_EQ(link.cloud.requests_to("/v2/catalogs/c/assets?limit=500&exclude=incomplete&updated_since=").size(), 1u);
}

TEST(LrCloudAlbums, ACountWithoutSignInDisconnects) {
    CloudLink link("1");
    serve_library(link); // no token: every call needs a new sign-in
    // The request still reports a count, as the missing sign-in shows only when the background
    // count calls the cloud.
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums")["counting"], true);
    link.wait_for_count();
    EXPECT_EQ(link.cache().error, "lrcloud_reauth_required");
    // A failed count leaves the time at 0, so it is not taken for a finished one.
    EXPECT_EQ(link.cache().counted_at, 0u);
    EXPECT_EQ(link.setting("lrcloud_connected"), "0");
    // The link counts as ended: no new count starts.
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums"),
              json({{"error", "lrcloud_not_connected"}, {"ok", false}}));
    EXPECT_FALSE(link.cache().counting);
}

TEST(LrCloudAlbums, ACountOfAnEarlierLinkWritesNothing) {
    CloudLink link("1");
    link.sign_in();
    serve_library(link);
    // Taken before the disconnect: it stands for a count that began under the old link and is
    // still under way.
    const std::uint64_t generation = link.cache().generation;
    EXPECT_EQ(link.call("POST", "/lrcloud/disconnect"), json({{"ok", true}}));
    // Signing in again lets the old count reach the cloud, so the cache stays empty because of the
    // generation and not for lack of a token.
    link.sign_in();
    // Called directly on the test's own thread, so it has ended when the cache is read. It reports
    // success even though its result is thrown away.
    ASSERT_TRUE(server::count_albums(link.state(), generation));
    const auto cache = link.cache();
    EXPECT_TRUE(cache.albums.empty());
    EXPECT_TRUE(cache.counts.empty());
    EXPECT_FALSE(cache.library_total);
    EXPECT_FALSE(cache.catalog_id);
}

TEST(LrCloudAlbums, RefusedWhileDisconnectedOrSwitchedOff) {
    CloudLink link;
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums"),
              json({{"error", "lrcloud_not_connected"}, {"ok", false}}));
    // The link is still not connected, yet the error changes: the switch for the import is checked
    // before the connection.
    server::set_import_on(link.state(), source::SourceKind::lrcloud, false);
    EXPECT_EQ(link.call("GET", "/source/lrcloud/albums"),
              json({{"error", "lrcloud_import_disabled"}, {"ok", false}}));
    // Neither refusal may start a count.
    EXPECT_FALSE(link.cache().counting);
}

} // namespace lrcloud_albums_test
