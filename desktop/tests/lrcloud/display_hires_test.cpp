// What the cloud scan reads back from the library mirror, the display image of a cloud photo
// made from its rendition, and the larger rendition fetched for small animals.
#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/lrcloud/lrcloud_source.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lrcloud_display_hires_test {

using namespace lrcloud_tests;
using json = nlohmann::json;
using server::RenditionKind;

const std::string R = "/v2/catalogs/c1/assets/";

void add_cloud_photo(CloudLink& link, const std::string& lr_id, std::optional<std::string> provider_ref) {
    link.sql("INSERT INTO catalogs (name, path, kind, provider_ref) SELECT 'Lightroom cloud', '', "
             "'lrcloud', ? WHERE NOT EXISTS (SELECT 1 FROM catalogs WHERE name = 'Lightroom cloud')",
             {provider_ref});
    link.sql("INSERT INTO images (lr_id, catalog) VALUES (?, 'Lightroom cloud')", {lr_id});
}

/// A JPEG of `w` × `h` written in the stand-in's folder under `name`, as a route serving it.
json jpeg_route(CloudLink& link, const std::string& name, std::uint32_t w, std::uint32_t h) {
    std::ofstream(link.cloud.server.file(name), std::ios::binary) << ingest_fixture::jpeg_of(w, h);
    return {{"status", 200}, {"file", name}};
}

TEST(LrCloudMirror, LoadAssetsReadsKnownImagesNewestFirst) {
    CloudLink link;
    link.sql("INSERT INTO lrcloud_assets (catalog_id, asset_id, deleted, capture_date, file_size, "
             "width, latitude, rating, develop_sig, renditions) VALUES "
             "('c', 'old', FALSE, '2020-01-01T00:00:00', 1234, 6000, 47.5, 3, 'sig', '2048,,fullsize,640'), "
             "('c', 'undated', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
             "('c', 'new', FALSE, '2024-01-01T00:00:00', NULL, NULL, NULL, NULL, NULL, ''), "
             "('c', 'gone', TRUE, '2025-01-01T00:00:00', NULL, NULL, NULL, NULL, NULL, '1280'), "
             "('c', 'huge', FALSE, '2023-01-01T00:00:00', NULL, -5, NULL, NULL, NULL, ''), "
             "('other', 'x', FALSE, '2024-06-01T00:00:00', NULL, NULL, NULL, NULL, NULL, '')");
    std::vector<server::CloudAsset> assets;
    {
        auto writer = link.app().db.writer.lock();
        auto loaded = server::load_assets(writer.conn(), "c");
        ASSERT_TRUE(loaded) << loaded.error().message;
        assets = *loaded;
    }
    // The deleted row, the other catalog's and the one whose width is negative are left out.
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets[0].id, "new");
    EXPECT_EQ(assets[1].id, "old");
    EXPECT_EQ(assets[2].id, "undated");
    EXPECT_TRUE(assets[0].renditions.empty());
    EXPECT_EQ(assets[1].renditions, (std::vector{RenditionKind::Px2048, RenditionKind::Px640}));
    EXPECT_EQ(assets[1].file_size, 1234u);
    EXPECT_EQ(assets[1].width, 6000u);
    EXPECT_EQ(assets[1].latitude, 47.5);
    EXPECT_FALSE(assets[1].longitude);
    EXPECT_EQ(assets[1].rating, 3);
    EXPECT_EQ(assets[1].develop_sig, "sig");
    for (const auto& a : assets) {
        EXPECT_TRUE(a.is_image);
        EXPECT_FALSE(a.deleted);
    }
}

TEST(LrCloudMirror, AnUnreadableMirrorIsAnErrorNotAnEmptyLibrary) {
    CloudLink link;
    link.sql("DROP TABLE lrcloud_assets");
    auto writer = link.app().db.writer.lock();
    EXPECT_FALSE(server::load_assets(writer.conn(), "c"));
}

TEST(LrCloudDisplay, FromTheLargestRenditionElseThe1280One) {
    struct Case {
        const char* name;
        bool has_2048;
        std::uint32_t long_side;
    };
    for (const Case c : {Case{"2048 served", true, 96}, Case{"2048 missing", false, 80}}) {
        SCOPED_TRACE(c.name);
        CloudLink link("1");
        link.sign_in();
        add_cloud_photo(link, "lc:a/b", "c1");
        json routes = {{R + "a%2Fb/renditions/1280", jpeg_route(link, "r1280.jpg", 80, 50)}};
        routes[R + "a%2Fb/renditions/2048"] =
            c.has_2048 ? jpeg_route(link, "r2048.jpg", 96, 60) : answer(404);
        link.cloud.server.set_routes(routes);
        EXPECT_EQ(server::build_display(link.state(), "lc:a/b"), c.long_side);
        const auto thumbs = link.app().thumbs_dir;
        EXPECT_EQ(server::temporary_display_path(thumbs, "lc:a/b").filename(),
                  ".lrcloud-lc_a_b.jpg");
        EXPECT_FALSE(std::filesystem::exists(server::temporary_display_path(thumbs, "lc:a/b")));
        EXPECT_TRUE(std::filesystem::exists(server::thumb_path_for(thumbs, "lc_a_b", true)));
    }
}

TEST(LrCloudDisplay, RefusalsAndASignInFailure) {
    CloudLink link("1");
    add_cloud_photo(link, "lc:x", std::nullopt);
    EXPECT_FALSE(server::build_display(link.state(), "lc:x"));       // catalog without cloud id
    EXPECT_FALSE(server::build_display(link.state(), "gp:x"));       // not a cloud photo
    EXPECT_FALSE(server::build_display(link.state(), "lc:unknown")); // no such photo
    EXPECT_TRUE(link.cloud.requests_to("/v2").empty());
    EXPECT_EQ(link.setting("lrcloud_connected"), "1");

    link.sql("UPDATE catalogs SET provider_ref = 'c1'");
    link.cloud.server.set_routes({{R + "x/renditions/2048", answer(401)}});
    EXPECT_FALSE(server::build_display(link.state(), "lc:x")); // no sign-in
    EXPECT_EQ(link.setting("lrcloud_connected"), "0");
    EXPECT_TRUE(link.cloud.requests_to(R + "x/renditions/1280").empty());
}

TEST(LrCloudHires, FetchesTheLargestRenditionForSmallBoxesOnSmallFrames) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        float box_w, box_h;
        bool fetched;
    };
    const Case cases[] = {
        {"small box on a 1280 frame", 1280, 853, 0.1f, 0.5f, true},
        {"a 2048 frame never", 2048, 1365, 0.1f, 0.5f, false},
        {"just under 2048", 2047, 1365, 0.1f, 0.5f, true},
        {"large boxes", 1280, 853, 0.5f, 0.5f, false},
    };
    CloudLink link;
    link.cloud.server.set_routes({{R + "a/renditions/2048", jpeg_route(link, "big.jpg", 120, 80)}});
    std::vector<std::string> lines;
    server::set_perf_line_observer([&](std::string_view line) {
        if (line.starts_with("stage=lrcloud_hires")) lines.emplace_back(line);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        const std::size_t before = link.cloud.requests_to(R + "a/renditions/2048").size();
        auto hook = server::lrcloud_hires_refetch(link.cloud.client(), "c1", "a", "lc:a", c.width,
                                                  c.height, never());
        const std::vector boxes{ingest_fixture::box(0.1f, 0.1f, 0.1f + c.box_w, 0.1f + c.box_h)};
        auto got = hook(boxes);
        EXPECT_EQ(got.has_value(), c.fetched);
        EXPECT_EQ(link.cloud.requests_to(R + "a/renditions/2048").size() - before, c.fetched ? 1u : 0u);
        if (!c.fetched) continue;
        EXPECT_EQ(got->width, 120u);
        EXPECT_EQ(got->rgba.size(), 120u * 80u * 4u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].find(" bytes=") != std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" lr_id=lc:a")) << lines[0];
        EXPECT_FALSE(hook(boxes)); // one fetch per photo
    }
    server::set_perf_line_observer({});
}

} // namespace lrcloud_display_hires_test
