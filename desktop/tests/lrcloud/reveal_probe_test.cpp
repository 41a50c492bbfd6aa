// The reveal of a cloud photo, the hi-res rule, and the album probe: refused outside a
// development build, its steps run against the stand-in through the seam.
#include "core/inference/detector.hpp"
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lrcloud_reveal_probe_test {

using namespace lrcloud_tests;
using json = nlohmann::json;

// The catalog row is inserted only if it does not exist yet, so `provider_ref` has an effect on
// the first call alone; a later call with another value keeps the first one.
void add_cloud_photo(CloudLink& link, const std::string& lr_id, const char* provider_ref) {
    link.sql("INSERT INTO catalogs (name, path, kind, provider_ref) SELECT 'Lightroom cloud', '', "
             "'lrcloud', ? WHERE NOT EXISTS (SELECT 1 FROM catalogs WHERE name = 'Lightroom cloud')",
             {provider_ref});
    link.sql("INSERT INTO images (lr_id, catalog) VALUES (?, 'Lightroom cloud')", {lr_id});
}

TEST(LrCloudReveal, OpensThePhotoInTheWebApplication) {
    CloudLink link;
    add_cloud_photo(link, "lc:abc", "c1");
    add_cloud_photo(link, "lc:a/b", "c1");
    const std::string web = link.cloud.server.root() + "web";
    struct Case {
        const char* lr_id;
        json answer;
    };
    // The part after "lc:" becomes one escaped segment of the address, so "a/b" turns into a%2Fb,
    // and the catalog's provider_ref supplies the library. "lc" without its colon is not a cloud
    // id at all, whereas "lc:" has the prefix but names no stored photo, hence the two different
    // errors.
    const Case cases[] = {
        {"lc:abc", {{"ok", true}, {"url", web + "/libraries/c1/assets/abc?panel=organize&tab=photos"}}},
        {"lc:a/b", {{"ok", true}, {"url", web + "/libraries/c1/assets/a%2Fb?panel=organize&tab=photos"}}},
        {"lc", {{"error", "not_lrcloud"}, {"ok", false}}},
        {"fp:123", {{"error", "not_lrcloud"}, {"ok", false}}},
        {"lc:", {{"error", "unknown_photo"}, {"ok", false}}},
        {"lc:nowhere", {{"error", "unknown_photo"}, {"ok", false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link.call("POST", "/source/lrcloud/reveal", json{{"lr_id", c.lr_id}}.dump()), c.answer)
            << c.lr_id;
    // Six calls but two openings: the refused ones must not open anything.
    const auto opened = link.desktop->opened();
    ASSERT_EQ(opened.size(), 2u) << "each found photo is opened once";
    EXPECT_EQ(opened[0], cases[0].answer["url"]);
}

// The corners are fractions of the frame, not pixels; wants_hires() gets the frame's size
// separately.
inference::Detection box(float x1, float y1, float x2, float y2) {
    inference::Detection d;
    d.x1 = x1, d.y1 = y1, d.x2 = x2, d.y2 = y2;
    return d;
}

TEST(LrCloudReveal, WantsHiresForSmallBoxes) {
    using server::wants_hires;
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<inference::Detection> boxes;
        std::uint32_t width, height;
        bool wanted;
    };
    // The shorter side in pixels decides, and one small box is enough. From 0.1 to 0.2 of 1280 is
    // 128 pixels, so the larger rendition is wanted although the box is about 426 pixels high.
    // 0.25 of 1280 is 320 and 0.4 of 853 is about 341, so neither side is small. With one side not
    // a number the other still counts, here about 85 pixels; with both there is nothing to judge.
    // A frame 2048 wide is refused even for a box of 20 pixels, as nothing larger could be
    // fetched.
    const Case cases[] = {
        {"already the largest rendition", {box(0, 0, 0.01f, 0.01f)}, 2048, 1365, false},
        {"a 128-pixel side", {box(0.1f, 0.1f, 0.2f, 0.6f)}, 1280, 853, true},
        {"corners in either order", {box(0.6f, 0.9f, 0.1f, 0.1f), box(0.2f, 0.6f, 0.1f, 0.1f)}, 1280, 853, true},
        {"every side at least 300 pixels", {box(0, 0, 0.25f, 0.4f)}, 1280, 853, false},
        {"a side that is not a number", {box(0, 0, nan, 0.1f)}, 1280, 853, true},
        {"both sides not numbers", {box(0, 0, nan, nan)}, 1280, 853, false},
        {"no detection", {}, 640, 480, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wants_hires(c.boxes, c.width, c.height), c.wanted) << c.name;
}

TEST(LrCloudProbe, RefusedOutsideADevelopmentBuild) {
    // In a development build the endpoints would run the probe, so the refusal cannot be observed
    // there.
    if (server::dev_build()) GTEST_SKIP() << "a development build";
    CloudLink link("1");
    link.sign_in();
    // The link is signed in and the catalog can be read, so the refusal cannot stem from either.
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"c"})")}});
    const json refused = {{"error", "debug_only"}, {"ok", false}};
    EXPECT_EQ(link.call("POST", "/debug/lrcloud/album-probe", R"({"lr_id":"lc:abc"})"), refused);
    EXPECT_EQ(link.call("POST", "/debug/lrcloud/album-probe/cleanup"), refused);
    EXPECT_EQ(link.setting("lrcloud_album_probe_ids"), "<unset>");
    // The refusal has to come before any traffic: not even the catalog is asked for.
    EXPECT_TRUE(link.cloud.server.requests().empty());
}

// The labels of a report's steps with their outcome.
std::vector<std::string> steps_of(const json& report) {
    // Needs a report that has "steps", because reading a missing key of a const json is undefined.
    // Any "ok" other than true counts as failed.
    std::vector<std::string> out;
    for (const auto& s : report["steps"])
        out.push_back(s["step"].get<std::string>() + (s["ok"] == true ? " ok" : " failed"));
    return out;
}

TEST(LrCloudProbe, WithoutItsFolderTheAlbumGoesToTheTopLevel) {
    CloudLink link("1");
    link.sign_in();
    add_cloud_photo(link, "lc:abc", "c");
    // The folder takes the first generated id and is refused; the album takes the second and is
    // accepted. The listing, content and removal steps have no route here, so they fail, and the
    // steps after them must still run.
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"c"})")},
                                  {"PUT /v2/catalogs/c/albums/id-1", answer(400, R"({"code":"9"})")},
                                  {"PUT /v2/catalogs/c/albums/id-2", answer(201)},
                                  {"PUT /v2/catalogs/c/albums/id-2/assets", answer(201)}});
    int n = 0;
    // Without an lr_id the probe picks a cloud photo from the library itself. The counter makes
    // the ids predictable, so the routes above can name them.
    const json report = server::album_probe(link.state(), std::nullopt,
                                                            [&] { return "id-" + std::to_string(++n); });
    // The report as a whole is ok although several steps failed; each outcome has to be read from
    // its own step.
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["photo"], "lc:abc");
    EXPECT_EQ(report["catalog"], "c");
    EXPECT_EQ(steps_of(report), (std::vector<std::string>{
                                    "create folder (project_set) « Wrenlo (probe) » failed",
                                    "create album (project) « Probe — species» in the folder ok",
                                    "add the photo ok",
                                    "add the same photo again ok",
                                    "list project albums and folders failed",
                                    "album content failed",
                                    "remove the photo (undocumented endpoint) failed",
                                    "album content after removal failed",
                                    "add the photo back ok",
                                }));
    // Only the album that was really created is remembered for the cleanup, not the refused
    // folder.
    EXPECT_EQ(link.setting("lrcloud_album_probe_ids"), R"(["id-2"])");
    const auto album = link.cloud.requests_to("/v2/catalogs/c/albums/id-2");
    ASSERT_FALSE(album.empty());
    // The step's label still says "in the folder", so the body that was sent is what proves the
    // album has no parent.
    EXPECT_FALSE(json::parse(album[0]["body"].get<std::string>())["payload"].contains("parent"));
    EXPECT_NE(server_tests::log_text().find("lrcloud album probe: {\"error\":"), std::string::npos);
}

TEST(LrCloudProbe, NeedsACloudPhoto) {
    CloudLink link("1");
    link.sign_in();
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"c"})")}});
    // Two ways to end up without a photo: none is named and the library holds no cloud photo, or
    // the named one lacks the cloud prefix.
    for (const std::optional<std::string>& lr_id :
         {std::optional<std::string>{}, std::optional<std::string>{"fp:1"}})
        EXPECT_EQ(server::album_probe(link.state(), lr_id, [] { return "x"; }),
                  json({{"error", "no_lrcloud_photo"}, {"ok", false}}));
}

TEST(LrCloudProbe, CleanupForgetsEvenWhatItCouldNotDelete) {
    CloudLink link("1");
    link.sign_in();
    // The catalog is the only route, enough to build the albums' addresses but not to delete
    // anything, so both deletions fail.
    link.cloud.server.set_routes({{"/v2/catalog", answer(200, R"({"id":"c"})")}});
    server::remember_probe_album(link.state(), "x");
    server::remember_probe_album(link.state(), "y");
    EXPECT_EQ(link.setting("lrcloud_album_probe_ids"), R"(["x","y"])");
    const json report = server::album_probe_cleanup(link.state());
    ASSERT_EQ(report["deleted"].size(), 2u);
    EXPECT_EQ(report["deleted"][0]["id"], "x");
    EXPECT_EQ(report["deleted"][1]["ok"], false);
    // The list is emptied despite the failures, so afterwards the report is the only place that
    // still names the albums left behind.
    EXPECT_EQ(link.setting("lrcloud_album_probe_ids"), "[]");
    // The failure on "x" did not keep "y" from being tried.
    EXPECT_EQ(link.cloud.requests_to("/v2/catalogs/c/albums/y?child_albums=true").size(), 1u);
}

} // namespace lrcloud_reveal_probe_test
