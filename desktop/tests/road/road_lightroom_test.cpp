// The same road for a Lightroom catalog: the shared Lightroom 5 catalog copied into the test's
// folder with a previews folder beside it, made known to the program, analysed by the program's
// own catalog scan with the stand-in models, and the catalog's folder byte-identical afterwards.
#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/tests/road/road_rig.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>

namespace {

using namespace road;

/// Every file under `folder` with its SHA-256, by path relative to the folder (folders as "/").
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        out[name] = entry.is_directory() ? "/" : file_sha256(entry.path());
    }
    return out;
}

/// The catalog's photos (id_local) read without touching the file.
std::vector<std::int64_t> photo_ids(const fs::path& catalog) {
    std::vector<std::int64_t> ids;
    sqlite3* db = nullptr;
    const std::string uri = "file:" + catalog.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id_local FROM Adobe_images ORDER BY id_local", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                ids.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return ids;
}

TEST(Road, Lightroom) {
    const fs::path shared = testing_support::testdata_dir();
    WRENLO_REQUIRE(testing_support::missing_path(shared / "lightroom/lr5-four-images.lrcat"));
    WRENLO_REQUIRE(testing_support::missing_path(shared / "photos/canon-dslr.jpg"));
    testing_support::TempDir home;
    install_models(home);

    // The catalog's photos lie on another machine; their previews are what Lightroom leaves
    // beside a catalog: one level file per photo, real JPEGs from the shared photos.
    const fs::path folder = home / "Lightroom";
    const fs::path catalog = folder / "lr5-four-images.lrcat";
    fs::create_directories(folder);
    fs::copy_file(shared / "lightroom/lr5-four-images.lrcat", catalog);
    const auto ids = photo_ids(catalog);
    ASSERT_EQ(ids.size(), 4u);
    const fs::path previews = folder / "lr5-four-images Previews.lrdata";
    fs::create_directories(previews);
    {
        testing_support::FixtureDb db(previews / "previews.db");
        db.exec("CREATE TABLE ImageCacheEntry (imageId INTEGER, uuid, digest, orientation)");
        const char* jpegs[] = {"photos/sidecar/IMG_5910.jpg", "photos/canon-dslr.jpg",
                               "photos/cookiezen.jpg", "photos/iptc-mess.jpg"};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string uuid = fmt::format("R0AD-{:04}", i);
            const std::string digest = fmt::format("d{}", i);
            db.exec(fmt::format("INSERT INTO ImageCacheEntry VALUES ({}, '{}', '{}', NULL)", ids[i],
                                uuid, digest));
            const fs::path level =
                testing_support::preview_dir(previews, uuid) / (uuid + "-" + digest + "_1024");
            fs::create_directories(level.parent_path());
            fs::copy_file(shared / jpegs[i], level);
        }
    }
    const auto before = snapshot(folder);

    {
        // The direct analysis is off until asked for: the variable turns it on.
        Program program(home, "first", {"WRENLO_ENABLE_LR_DIRECT=1"});
        ASSERT_TRUE(program.ready(home)) << program.run->err();
        // Made known as the plug-in would name it, then analysed in place.
        const auto known = program.json("POST", "/open-in-wrenlo",
                                        {{"lr_ids", nlohmann::json::array()},
                                         {"catalog", "lr5-four-images"},
                                         {"catalog_path", catalog.string()}});
        EXPECT_EQ(known["ok"], true) << known.dump();
        ASSERT_TRUE(program.models_loaded()) << program.run->err();
        const auto started = program.json("POST", "/batch/control",
                                          {{"action", "start_lr"}, {"catalog", "lr5-four-images"}});
        ASSERT_EQ(started["ok"], true) << started.dump();

        nlohmann::json batch;
        ASSERT_TRUE(testing_support::wait_until(
            [&] {
                batch = program.json("GET", "/batch");
                return batch["status"] == "done" && batch["name"] == "lr5-four-images";
            },
            240s))
            << batch.dump() << "\n"
            << program.run->err();
        EXPECT_EQ(batch["kind"], "lrcat") << "not the program's own catalog scan: " << batch.dump();
        EXPECT_EQ(batch["done"], ids.size()) << batch.dump();

        const auto catalogs = program.json("GET", "/catalogs")["catalogs"];
        ASSERT_EQ(catalogs.size(), 1u) << catalogs.dump();
        EXPECT_EQ(catalogs[0]["kind"], "lightroom");
        EXPECT_EQ(catalogs[0]["path"], catalog.string());
        EXPECT_EQ(catalogs[0]["images"], ids.size())
            << "not every photo of the catalog was analysed: " << catalogs.dump();
        const auto detections = program.json(
            "GET", "/detections?min_conf=0&limit=1000&catalog=lr5-four-images")["detections"];
        ASSERT_FALSE(detections.empty());
        for (const auto& row : detections) {
            EXPECT_EQ(row["catalog"], "lr5-four-images");
            // Photos keep the catalog's own ids and paths.
            EXPECT_EQ(row["lrId"].get<std::string>().size(), 36u) << row["lrId"];
            EXPECT_TRUE(row["lrPath"].get<std::string>().starts_with("/Users/")) << row["lrPath"];
        }
        program.run->kill();
    }

    // Not one byte of the catalog's folder changed, and nothing was added to it.
    EXPECT_EQ(snapshot(folder), before);
}

} // namespace
