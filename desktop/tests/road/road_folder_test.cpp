// The road a new photographer takes, through the built program and HTTP only: models installed
// in the resources folder, a folder of real photos added and analysed, its detections, thumbnail
// and validation, the keyword in the photo's sidecar, and a restart that keeps every row.
#include "core/image_source/codecs.hpp"
#include "core/image_source/decode.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/tests/road/road_rig.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace road;

/// The width and height in a JPEG's first frame header; nothing when `bytes` is no JPEG.
std::optional<std::pair<int, int>> jpeg_size(const std::string& bytes) {
    if (bytes.size() < 4 || std::uint8_t(bytes[0]) != 0xFF || std::uint8_t(bytes[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 9 < bytes.size()) {
        if (std::uint8_t(bytes[at]) != 0xFF) return std::nullopt;
        const auto marker = std::uint8_t(bytes[at + 1]);
        const std::size_t length = std::uint8_t(bytes[at + 2]) * 256 + std::uint8_t(bytes[at + 3]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return std::pair{std::uint8_t(bytes[at + 7]) * 256 + std::uint8_t(bytes[at + 8]),
                             std::uint8_t(bytes[at + 5]) * 256 + std::uint8_t(bytes[at + 6])};
        at += 2 + length;
    }
    return std::nullopt;
}

/// `jpeg` decoded and written again as a PNG file at `out` (the same real pixels in a format
/// whose keywords go into a sidecar).
void write_as_png(const fs::path& jpeg, const fs::path& out) {
    const auto bytes = bioclip_fixtures::file_bytes(jpeg);
    auto decoded = image_source::codecs::decode_general(bytes, std::uint64_t(1) << 29, 0);
    ASSERT_TRUE(decoded) << jpeg;
    const auto rgba = image_source::to_rgba(std::move(decoded->image));
    const auto png = fixtures::png(int(rgba.width), int(rgba.height), rgba.pixels, 4);
    testing_support::write_file(out, std::string(png.begin(), png.end()));
}

/// The rows of every detection, whatever their confidence (the stand-in detector scores low).
nlohmann::json all_detections(Program& program) {
    return program.json("GET", "/detections?min_conf=0&limit=1000")["detections"];
}

TEST(Road, Folder) {
    const fs::path shared = testing_support::testdata_dir() / "photos";
    WRENLO_REQUIRE(testing_support::missing_path(shared / "sidecar/IMG_5910.jpg"));
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    testing_support::TempDir home;
    install_models(home);

    // Real photos, two with a sidecar beside them. A folder's JPEG keeps its keywords out of any
    // file unless JPEG writing is switched on; a PNG's go into "<stem>.xmp". So the fox squirrel
    // comes as a PNG of its real pixels, beside the sidecar Lightroom wrote for it.
    const fs::path photos = home / "Field trip";
    fs::create_directories(photos);
    const std::set<std::string> names{"IMG_5910.png", "canon-dslr.jpg", "cookiezen.jpg"};
    for (const char* name :
         {"sidecar/IMG_5910.xmp", "canon-dslr.jpg", "cookiezen.jpg", "cookiezen.xmp"})
        fs::copy_file(shared / name, photos / fs::path(name).filename());
    write_as_png(shared / "sidecar/IMG_5910.jpg", photos / "IMG_5910.png");

    std::map<std::string, nlohmann::json> rows_before;
    std::string validated_id;
    {
        Program program(home, "first");
        ASSERT_TRUE(program.ready(home)) << program.run->err();
        // The program's own loaders found the installed models: nothing the analysis needs is
        // missing, and both loaders said so.
        ASSERT_TRUE(program.models_loaded()) << program.run->err();
        const auto status = program.json("GET", "/models/status");
        for (const auto& resource : status["resources"]) {
            if (resource["id"] != "index-insect") { // optional, and not generated here
                EXPECT_TRUE(resource["present"].get<bool>()) << resource.dump();
            }
        }

        const auto added = program.json("POST", "/source/add", {{"path", photos.string()}});
        ASSERT_EQ(added["ok"], true) << added.dump();
        const std::string source = added["name"];
        EXPECT_EQ(source, "Field trip");

        // The program's own progress says when the analysis is done.
        nlohmann::json batch;
        ASSERT_TRUE(testing_support::wait_until(
            [&] {
                batch = program.json("GET", "/batch");
                return batch["status"] == "done" && batch["name"] == source;
            },
            240s))
            << batch.dump() << "\n"
            << program.run->err();
        EXPECT_EQ(batch["total"], names.size()) << batch.dump();
        EXPECT_EQ(batch["done"], names.size()) << batch.dump();

        const auto catalogs = program.json("GET", "/catalogs")["catalogs"];
        ASSERT_EQ(catalogs.size(), 1u) << catalogs.dump();
        EXPECT_EQ(catalogs[0]["name"], source);
        EXPECT_EQ(catalogs[0]["kind"], "folder");
        EXPECT_EQ(catalogs[0]["images"], names.size())
            << "not every photo of the folder was catalogued: " << catalogs.dump();

        // Rows for those photos, each box inside its image.
        const auto detections = all_detections(program);
        ASSERT_FALSE(detections.empty());
        for (const auto& row : detections) {
            EXPECT_EQ(row["catalog"], source);
            EXPECT_TRUE(names.contains(row["filename"].get<std::string>())) << row["filename"];
            const double x = row["bboxX"], y = row["bboxY"], w = row["bboxW"], h = row["bboxH"];
            EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1.0001 && y + h <= 1.0001)
                << row.dump();
            rows_before[std::to_string(row["id"].get<std::int64_t>())] = row;
        }

        // The extra-small thumbnail of a catalogued photo is a JPEG fitted into 96 x 96.
        const auto& first = detections[0];
        const auto thumb =
            program.call("GET", "/thumbnail/" + first["lrId"].get<std::string>() + "?s=xs");
        ASSERT_EQ(thumb.status, 200) << thumb.body;
        const auto size = jpeg_size(thumb.body);
        ASSERT_TRUE(size) << "not a JPEG";
        EXPECT_EQ(std::max(size->first, size->second), 96);
        EXPECT_GT(std::min(size->first, size->second), 0);

        // Validate a detection of the photo with a sidecar; the keyword lands in that sidecar.
        auto target = std::find_if(detections.begin(), detections.end(), [](const auto& row) {
            return row["filename"] == "IMG_5910.png";
        });
        ASSERT_NE(target, detections.end()) << detections.dump();
        const std::string id = std::to_string((*target)["id"].get<std::int64_t>());
        const auto validated =
            program.json("POST", "/detections/" + id + "/validate", {{"species", "Parus major"}});
        EXPECT_EQ(validated["ok"], true) << validated.dump();
        EXPECT_EQ(validated["fileSync"],
                  (nlohmann::json{{"status", "written"}, {"target", "sidecar"}}));
        nlohmann::json sidecar;
        ASSERT_TRUE(testing_support::wait_until(
            [&] {
                auto read = testing_support::run_command(
                    "exiftool -j -XMP-dc:Subject -XMP-lr:HierarchicalSubject -XMP-xmp:Rating '" +
                    (photos / "IMG_5910.xmp").string() + "'");
                sidecar = nlohmann::json::parse(read.out, nullptr, false);
                if (!sidecar.is_array() || sidecar.empty()) return false;
                const auto subject = sidecar[0].value("Subject", nlohmann::json::array());
                return std::find(subject.begin(), subject.end(), "Great Tit") != subject.end();
            },
            60s))
            << "the validated species is not in the sidecar: " << sidecar.dump();
        // The sidecar Lightroom wrote keeps what it held.
        EXPECT_EQ(sidecar[0]["Rating"], 3) << sidecar.dump();
        const std::string subjects = sidecar[0]["Subject"].dump();
        EXPECT_NE(subjects.find("Alvin the Squirrel"), std::string::npos) << subjects;
        validated_id = id;
        program.run->kill();
    }

    // A restart keeps every row, the validation with it.
    Program again(home, "second");
    ASSERT_TRUE(again.ready(home)) << again.run->err();
    const auto after = all_detections(again);
    std::map<std::string, nlohmann::json> rows_after;
    for (const auto& row : after)
        rows_after[std::to_string(row["id"].get<std::int64_t>())] = row;
    for (const auto& [id, row] : rows_before) {
        ASSERT_TRUE(rows_after.contains(id)) << "lost on restart: " << row.dump();
        EXPECT_EQ(rows_after[id]["lrId"], row["lrId"]);
        EXPECT_EQ(rows_after[id]["bboxX"], row["bboxX"]);
    }
    EXPECT_EQ(rows_after.size(), rows_before.size());
    EXPECT_EQ(rows_after[validated_id]["validatedSpecies"], "Parus major");
    EXPECT_EQ(again.json("GET", "/catalogs")["catalogs"][0]["images"], names.size());
    expect_models_unchanged(home);
}

} // namespace
