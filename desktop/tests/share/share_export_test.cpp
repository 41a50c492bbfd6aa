// The image export through the route table: the edge rules, which photos are looked up, the
// builder chosen for a photo and the long edge it reports, and the temporary folder's life.
#include "desktop/share/share_export.hpp"

#include "core/dxo_cache/dxo_cache.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace share_export_test {

namespace fs = std::filesystem;
using detections_tests::Store;
using testing_support::add_photo;

constexpr const char* kUuid = "ab12cd34-0000-4000-8000-00000000c0de";

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::pair<std::uint32_t, std::uint32_t> dims_of(const server::Response& res) {
    return server::jpeg_header_dims(
               std::span(reinterpret_cast<const std::uint8_t*>(res.body.data()), res.body.size()))
        .value_or(std::pair{0u, 0u});
}

// Photos of every kind the route meets, with their files in a folder of the test; exports run
// with a temporary folder of their own that must stay empty.
class Export : public ::testing::Test {
protected:
    Export() {
        write_bytes(wide_, fixtures::jpeg(4500, 600));
        write_bytes(small_, fixtures::jpeg(1200, 900));
        testing_support::write_level(catalog_.previews, "ABCD-1111", "d1", 2048, 2048, 1365);
        write_bytes(dir_ / "bird.jpg", fixtures::jpeg(400, 300));
        testing_support::write_file(
            dir_ / "bird.jpg.dop",
            std::string("Sidecar = {\n\tSoftware = \"DxO PhotoLab 7.2.0\",\n\tSource = "
                        "{\n\t\tItems = {\n\t\t\t{\n\t\t\t\tUuid = \"") +
                kUuid +
                "\",\n\t\t\t\tModificationDate = \"2024-05-01T10:00:00Z\",\n\t\t\t},\n\t\t},\n\t},"
                "\n}\n");
        const fs::path folder = dxo_root_ / "previews" / "a" / "b";
        write_bytes(folder / "AB12CD34-0000-4000-8000-00000000C0DE-1.OPENTRY",
                    fixtures::jpeg(80, 48));
        const auto entry = dxo_cache::newest_entry(folder, "AB12CD34-");
        EXPECT_TRUE(entry);
        if (entry) dxo_sig_ = entry->sig();
    }

    void open() {
        store_.emplace([this](db::Connection& conn) {
            add_photo(conn, {{"lr_id", "wide"}, {"lr_path", wide_.string()}});
            add_photo(conn, {{"lr_id", "small"}, {"lr_path", small_.string()}});
            add_photo(conn, {{"lr_id", "G-1"}});
            for (const auto& [id, sig] :
                 {std::pair<std::string, std::string>{"dxo", dxo_sig_}, {"dxo-changed", "changed"}})
                add_photo(conn, {{"lr_id", id},
                                 {"lr_path", (dir_ / "bird.jpg").string()},
                                 {"frame_basis", "dxo"},
                                 {"dxo_preview_sig", sig}});
        });
        store_->app().dxo_roots_override.set(
            std::vector{dxo_cache::CacheRoot::from_path(dxo_root_)});
    }

    // One export with TMPDIR pointed at the test's folder.
    server::Response get(const std::string& target) {
        testing_support::ScopedEnv env;
        env.set("TMPDIR", tmp_.path().string());
        return store_->get(target);
    }

    testing_support::TempDir dir_;
    testing_support::TempDir tmp_;
    fs::path wide_ = dir_ / "wide.jpg";
    fs::path small_ = dir_ / "small.jpg";
    fs::path dxo_root_ = dir_ / "DxO PhotoLab 7";
    testing_support::LrcatFixture catalog_ = testing_support::make_lrcat_fixture(dir_ / "cat");
    std::string dxo_sig_;
    std::optional<Store> store_;
};

TEST_F(Export, EdgeRules) {
    open();
    struct Case {
        const char* edge;
        std::uint32_t long_edge; // 0: refused with 400 "edge"
    };
    static const Case cases[] = {
        {"?edge=2048", 2048},
        {"?edge=0", 1600},
        {"?edge=100", 1600},
        {"?edge=100000", 4096},
        {"?edge=%2B3000", 3000},
        {"?edge=%203000%20&x=1", 3000},
        {"?edge=-1", 0},
        {"?edge=abc", 0},
        {"?edge=", 0},
        {"", 0},
        {"?edge=99999999999", 0},
        {"?edge=%2B", 0},
        {"?edge=%20", 0},
        {"?edge=1e3", 0},
    };
    for (const Case& c : cases) {
        const auto res = get(std::string("/export-image/wide") + c.edge);
        if (c.long_edge == 0) {
            EXPECT_EQ(res.status, 400) << c.edge;
            EXPECT_EQ(res.body, R"({"error":"edge"})") << c.edge;
            continue;
        }
        ASSERT_EQ(res.status, 200) << c.edge << " " << res.body;
        EXPECT_EQ(res.header("content-type"), "image/jpeg");
        EXPECT_EQ(res.header("cache-control"), "no-store");
        EXPECT_EQ(res.header("x-wrenlo-long-edge"), std::to_string(c.long_edge)) << c.edge;
        EXPECT_EQ(dims_of(res).first, c.long_edge) << c.edge;
    }
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(Export, SourcesAndRefusals) {
    open();
    // A small photo is never enlarged: the header tells the edge delivered.
    auto res = get("/export-image/small?edge=2048");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("x-wrenlo-long-edge"), "1200");
    EXPECT_EQ(dims_of(res), (std::pair{1200u, 900u}));

    // The PhotoLab rendering whose signature is the stored one; a changed one is no source,
    // although the photo's file decodes.
    res = get("/export-image/dxo?edge=2048");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("x-wrenlo-long-edge"), "80");
    res = get("/export-image/dxo-changed?edge=2048");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, R"({"error":"no_larger_source"})");

    // Without a catalog in its row, the photo is looked up in the catalog Lightroom has open.
    EXPECT_EQ(get("/export-image/G-1?edge=1600").body, R"({"error":"no_larger_source"})");
    store_->app().lr_catalog_path.set(catalog_.catalog.string());
    res = get("/export-image/G-1?edge=1600");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("x-wrenlo-long-edge"), "2048");

    EXPECT_EQ(get("/export-image/unknown?edge=2048").body, R"({"error":"no_image"})");
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "after successes and failures";

    // Two exports of one photo at once each build in their own folder.
    server::Response first, second;
    {
        testing_support::ScopedEnv env;
        env.set("TMPDIR", tmp_.path().string());
        std::thread a([&] { first = store_->get("/export-image/wide?edge=1600"); });
        std::thread b([&] { second = store_->get("/export-image/wide?edge=1600"); });
        a.join();
        b.join();
    }
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(first.body, second.body);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(Export, IdsWithoutLocalFileAreRefusedBeforeAnyRead) {
    open();
    {
        // Every photo query fails from here on.
        auto writer = store_->app().db.writer.lock();
        auto broken = writer->exec("ALTER TABLE catalogs RENAME COLUMN path TO path_gone");
        ASSERT_TRUE(broken) << broken.error().message;
    }
    struct Case {
        const char* id;
        const char* body;
    };
    static const Case cases[] = {
        {"gp:1", R"({"error":"no_larger_source"})"}, {"lc:abc", R"({"error":"no_larger_source"})"},
        {"ap:9", R"({"error":"no_larger_source"})"}, {"ap", R"({"error":"no_image"})"},
        {"wide", R"({"error":"no_image"})"},
    };
    for (const Case& c : cases) {
        const auto res = get(std::string("/export-image/") + c.id + "?edge=2048");
        EXPECT_EQ(res.status, 404) << c.id;
        EXPECT_EQ(res.body, c.body) << c.id;
    }
    EXPECT_EQ(server::has_local_source("gp"), true);
}

} // namespace share_export_test
