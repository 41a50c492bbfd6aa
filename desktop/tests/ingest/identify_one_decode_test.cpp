// One decode of an uploaded rendition serves the whole identify road: the thumbnail made from
// the handler's pixels is the one the road always made, and the species stage gets that very
// thumbnail (its bytes, or the upload's own pixels) without reading the file back.
#include "core/bioclip/engine.hpp"
#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/identify_thumb.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace identify_one_decode_test {

using ingest_fixture::box;
using ingest_fixture::Store;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// The photo as the road before this change saw it: full-size pixels, thumbnail resized from
/// them, and the thumbnail file decoded again for the species stage.
struct FullSizeRoad {
    inference::RgbaImage full;
    inference::RgbaImage thumb;
};

FullSizeRoad full_size_road(const std::string& jpeg) {
    FullSizeRoad road;
    auto full = inference::decode_jpeg_bytes(bytes_of(jpeg));
    EXPECT_TRUE(full.has_value());
    if (!full) return road;
    road.full = std::move(*full);
    if (std::min(road.full.width, road.full.height) <= 800) {
        road.thumb = road.full; // the upload was its own thumbnail
        return road;
    }
    auto thumb = server::encode_thumb_from_rgba(road.full.pixels, road.full.width,
                                                road.full.height, 800);
    EXPECT_TRUE(thumb.has_value());
    if (!thumb) return road;
    auto decoded = inference::decode_jpeg_bytes(*thumb);
    if (decoded) road.thumb = std::move(*decoded);
    return road;
}

/// A rendition of width x height with a photo's kind of detail: soft gradients, edges and a
/// little grain (a uniform one would hide any resampling fault).
std::string textured_jpeg(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    std::uint32_t grain = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int noise = int((grain >> 16) % 9) - 4;
            const double u = double(x) / width, v = double(y) / height;
            const bool inside = (u - 0.4) * (u - 0.4) + (v - 0.5) * (v - 0.5) < 0.04;
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(std::clamp(int(120 + 80 * std::sin(6 * u) + noise), 0, 255));
            p[1] = std::uint8_t(std::clamp((inside ? 200 : 90) + noise, 0, 255));
            p[2] = std::uint8_t(std::clamp(int(60 + 100 * v + 30 * std::cos(20 * u)), 0, 255));
            p[3] = 255;
        }
    auto jpeg = server::encode_thumb_from_rgba(rgba, width, height, std::max(width, height));
    EXPECT_TRUE(jpeg.has_value());
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

struct Rendition {
    std::string name;
    std::string jpeg;
};

constexpr const char* kCameraPhotos[] = {"photos/iptc-mess.jpg", "photos/sidecar/IMG_5910.jpg",
                                         "photos/Bush-dog.jpg"};

/// Why the shared camera photos cannot be read (the first one missing), or nothing.
std::optional<std::string> missing_camera_photos() {
    for (const char* relative : kCameraPhotos)
        if (auto missing = testing_support::missing_testdata(relative)) return missing;
    return std::nullopt;
}

/// Generated renditions of the plug-in's sizes, and the shared camera photos (a test asks for
/// them first with `WRENLO_REQUIRE(missing_camera_photos())`).
std::vector<Rendition> renditions() {
    std::vector<Rendition> out{
        {"2048x1365, the plug-in's preview", textured_jpeg(2048, 1365)},
        {"1599x2398, upright", textured_jpeg(1599, 2398)},
        {"1024x683, its own thumbnail", textured_jpeg(1024, 683)},
    };
    for (const char* relative : kCameraPhotos)
        out.push_back(
            {relative, testing_support::read_file(testing_support::testdata_dir() / relative)});
    return out;
}

/// Identify work as the handler hands it on: the upload, its full-size decode, its boxes.
server::IdentifyWork decoded_work(std::string lr_id, const std::string& jpeg,
                                  std::vector<inference::Detection> boxes) {
    server::IdentifyWork work;
    work.lr_id = std::move(lr_id);
    work.jpeg = jpeg;
    if (auto decoded = inference::decode_jpeg_bytes(bytes_of(jpeg))) {
        work.width = decoded->width;
        work.height = decoded->height;
        work.rgba = std::move(decoded->pixels);
    }
    work.classify = !boxes.empty();
    work.detections = std::move(boxes);
    return work;
}

std::string stored_thumb(const Store& store, const std::string& lr_id) {
    return testing_support::read_file(
        server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(lr_id), false));
}

TEST(IdentifyOneDecode, TheStoredThumbnailAndTheSpeciesPixelsAreThoseOfTheFile) {
    WRENLO_REQUIRE(missing_camera_photos());
    // One store for all: each rendition is a photo of its own.
    Store store;
    std::size_t n = 0;
    for (const Rendition& r : renditions()) {
        const FullSizeRoad before = full_size_road(r.jpeg);
        server::IdentifyWork work = decoded_work("one-decode-" + std::to_string(n++), r.jpeg,
                                                 {box(0.2f, 0.25f, 0.6f, 0.7f, 0.9f)});
        ASSERT_TRUE(work.rgba.has_value()) << r.name;
        std::optional<server::WrittenThumb> written;
        ASSERT_TRUE(server::persist_identify_work(store.state(), work, written)) << r.name;

        // The thumbnail on disk is the one the road always made from these pixels.
        const std::string stored = stored_thumb(store, work.lr_id);
        auto thumb = inference::decode_jpeg_bytes(bytes_of(stored));
        ASSERT_TRUE(thumb.has_value()) << r.name;
        EXPECT_EQ(thumb->width, before.thumb.width) << r.name;
        EXPECT_EQ(thumb->height, before.thumb.height) << r.name;
        EXPECT_TRUE(thumb->pixels == before.thumb.pixels) << r.name;
        auto row = store.sql("SELECT frame_w, frame_h FROM images WHERE lr_id = ?", {work.lr_id});
        ASSERT_EQ(row.row_count(), 1u) << r.name;
        EXPECT_EQ(row.get_int64(0, 0), std::int64_t(before.full.width)) << r.name;
        EXPECT_EQ(row.get_int64(0, 1), std::int64_t(before.full.height)) << r.name;

        // The species stage is handed that file's bytes, and its pixels when the upload is the
        // file: whatever it measures (crops, focus) is measured on the stored thumbnail.
        ASSERT_TRUE(written.has_value()) << r.name;
        EXPECT_TRUE(written->jpeg == stored) << r.name;
        const bool own_thumbnail = std::min(before.full.width, before.full.height) <= 800;
        EXPECT_EQ(written->pixels.has_value(), own_thumbnail) << r.name;
        if (written->pixels) {
            EXPECT_EQ(written->pixels->width, thumb->width) << r.name;
            EXPECT_TRUE(written->pixels->pixels == thumb->pixels) << r.name;
        }
    }
}

TEST(IdentifyOneDecode, AReducedDecodeMakesTheFullSizeRoadsThumbnailAndFrame) {
    WRENLO_REQUIRE(missing_camera_photos());
    Store store;
    std::size_t n = 0;
    for (const Rendition& r : renditions()) {
        const FullSizeRoad before = full_size_road(r.jpeg);
        auto scaled = inference::decode_jpeg_bytes_scaled(bytes_of(r.jpeg),
                                                          server::identify_thumb_side);
        ASSERT_TRUE(scaled.has_value()) << r.name;
        server::IdentifyWork work;
        work.lr_id = "reduced-" + std::to_string(n++);
        work.jpeg = r.jpeg;
        work.width = scaled->image.width;
        work.height = scaled->image.height;
        work.upload_width = scaled->full_width;
        work.upload_height = scaled->full_height;
        work.rgba = std::move(scaled->image.pixels);
        work.thumb_ahead = server::start_identify_thumb(*work.rgba, work.width, work.height,
                                                        server::identify_upload_size(work));
        std::optional<server::WrittenThumb> written;
        ASSERT_TRUE(server::persist_identify_work(store.state(), work, written)) << r.name;

        auto row = store.sql("SELECT frame_w, frame_h FROM images WHERE lr_id = ?", {work.lr_id});
        EXPECT_EQ(row.get_int64(0, 0), std::int64_t(before.full.width)) << r.name;
        EXPECT_EQ(row.get_int64(0, 1), std::int64_t(before.full.height)) << r.name;
        auto thumb = inference::decode_jpeg_bytes(bytes_of(stored_thumb(store, work.lr_id)));
        ASSERT_TRUE(thumb.has_value()) << r.name;
        ASSERT_EQ(thumb->width, before.thumb.width) << r.name;
        ASSERT_EQ(thumb->height, before.thumb.height) << r.name;
        // The same picture as the full-size road's, within what resampling twice moves.
        double difference = 0;
        for (std::size_t i = 0; i < thumb->pixels.size(); ++i)
            difference += std::abs(int(thumb->pixels[i]) - int(before.thumb.pixels[i]));
        EXPECT_LT(difference / double(thumb->pixels.size()), 2.0) << r.name;
        ASSERT_TRUE(written.has_value() && written->pixels.has_value()) << r.name;
        EXPECT_TRUE(written->pixels->pixels == thumb->pixels) << r.name;
    }
}

/// The box scores of a photo's stored rows, as text, in box order.
std::string stored_scores(const Store& store, const std::string& lr_id) {
    auto rows = store.sql("SELECT CAST(aesthetics_score AS VARCHAR), CAST(focus_score AS "
                          "VARCHAR), focus_label FROM detections WHERE image_id = (SELECT id FROM "
                          "images WHERE lr_id = ?) ORDER BY bbox_x",
                          {lr_id});
    std::string out;
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        out += rows.get_text(r, 0).value_or("null") + "/" + rows.get_text(r, 1).value_or("null") +
               "/" + rows.get_text(r, 2).value_or("null") + ";";
    return out;
}

TEST(IdentifyOneDecode, TheThumbnailMadeDuringDetectionAndTheScoresStoredWithTheBoxesAreTheSame) {
    WRENLO_REQUIRE(missing_camera_photos());
    for (const Rendition& r : renditions()) {
        Store store;
        // With an encoder the species stage runs, whose first step the boxes' scores are.
        store.app().encoder.set(std::make_shared<bioclip::BioclipEngine>(
            std::vector<bioclip::ModelSession>{}, std::vector<bioclip::CatalogRow>{},
            bioclip::LoadedIndex{}));
        const FullSizeRoad before = full_size_road(r.jpeg);
        const std::vector<inference::Detection> boxes{box(0.2f, 0.25f, 0.6f, 0.7f, 0.9f),
                                                      box(0.65f, 0.1f, 0.95f, 0.4f, 0.3f)};
        server::IdentifyWork work = decoded_work("made-ahead", r.jpeg, boxes);
        ASSERT_TRUE(work.rgba.has_value()) << r.name;
        work.thumb_ahead = server::start_identify_thumb(*work.rgba, work.width, work.height,
                                                        server::identify_upload_size(work));
        std::optional<server::WrittenThumb> written;
        ASSERT_TRUE(server::persist_identify_work(store.state(), work, written)) << r.name;

        const std::string stored = stored_thumb(store, work.lr_id);
        auto thumb = inference::decode_jpeg_bytes(bytes_of(stored));
        ASSERT_TRUE(thumb.has_value()) << r.name;
        EXPECT_TRUE(thumb->pixels == before.thumb.pixels) << r.name;
        ASSERT_TRUE(written.has_value()) << r.name;
        EXPECT_TRUE(written->jpeg == stored) << r.name;
        // The file's pixels come along, whichever way the thumbnail was made.
        ASSERT_TRUE(written->pixels.has_value()) << r.name;
        EXPECT_TRUE(written->pixels->pixels == thumb->pixels) << r.name;

        // The species stage's own update of the same boxes on the same file, as it was made
        // before: the boxes stored without scores, then scored from their rows.
        store.app().encoder.set(nullptr);
        server::IdentifyWork plain = decoded_work("scored-after", r.jpeg, boxes);
        ASSERT_TRUE(server::persist_identify_work(store.state(), plain)) << r.name;
        EXPECT_EQ(stored_scores(store, "scored-after"), "null/null/unknown;null/null/unknown;");
        {
            auto guard = store.app().db.writer.lock();
            EXPECT_EQ(server::store_aesthetics_for_image(guard.conn(), "scored-after",
                                                         thumb->pixels, thumb->width,
                                                         thumb->height, true),
                      2u);
        }
        EXPECT_EQ(stored_scores(store, work.lr_id), stored_scores(store, "scored-after"))
            << r.name;
    }
}

TEST(IdentifyOneDecode, AKeptOrUnwrittenThumbnailLeavesTheSpeciesStageToTheFile) {
    Store store;
    const std::string id = "kept-thumb";
    std::optional<server::WrittenThumb> species;
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), ingest_fixture::work_for(id, 1200, 800, {}), species));
    EXPECT_TRUE(species.has_value()) << "a new thumbnail is handed on";
    // The same shape with fewer pixels keeps the file on disk: its pixels are not these.
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), ingest_fixture::work_for(id, 600, 400, {}), species));
    EXPECT_FALSE(species.has_value());
    // Without the handler's pixels nothing is handed on either.
    ASSERT_TRUE(server::persist_identify_work(
        store.state(), ingest_fixture::work_for("no-pixels", 900, 700, {}, false), species));
    EXPECT_FALSE(species.has_value());
}

TEST(IdentifyOneDecode, AThumbnailThatCannotBeWrittenLeavesTheRowWithoutItAndTheBoxesUnscored) {
    Store store;
    store.app().encoder.set(std::make_shared<bioclip::BioclipEngine>(
        std::vector<bioclip::ModelSession>{}, std::vector<bioclip::CatalogRow>{},
        bioclip::LoadedIndex{}));
    const std::string id = "unwritable-thumb";
    // A folder where the file goes: the write (and its second try) fails.
    const auto path = server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(id), false);
    std::filesystem::create_directories(path / "taken");
    server::IdentifyWork work = decoded_work(id, textured_jpeg(2048, 1365),
                                             {box(0.2f, 0.25f, 0.6f, 0.7f, 0.9f)});
    ASSERT_TRUE(work.rgba.has_value());
    work.thumb_ahead = server::start_identify_thumb(*work.rgba, work.width, work.height,
                                                    server::identify_upload_size(work));
    bool pixels_seen = false;
    std::optional<server::WrittenThumb> written;
    const auto stored = server::persist_identify_work(
        store.state(), work, written, [&](const inference::RgbaImage&) { pixels_seen = true; });
    ASSERT_TRUE(stored.has_value()) << "the photo is stored without its thumbnail";
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE id = ? AND lr_id = ? AND "
                          "thumbnail_path IS NULL",
                          {*stored, id}),
              1);
    EXPECT_EQ(stored_scores(store, id), "null/null/unknown;");
    // Work may have started on the pixels; nothing is handed on to finish it.
    EXPECT_TRUE(pixels_seen);
    EXPECT_FALSE(written.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

} // namespace identify_one_decode_test
