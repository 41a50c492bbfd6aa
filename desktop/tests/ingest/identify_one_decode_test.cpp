// One decode of an uploaded rendition serves the whole identify road: the reduced-scale pixels
// give the same thumbnail size, boxes within the detector's tolerance, the same stored row, and
// the species stage the stored thumbnail without reading it back.
#include "core/aesthetics/aesthetics.hpp"
#include "core/crop_quality/crop_quality.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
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

double mean_abs_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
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
    bool scaled; // whether a reduced DCT scale still covers the thumbnail
};

/// Generated renditions of the plug-in's sizes, and the shared camera photos when present.
std::vector<Rendition> renditions() {
    std::vector<Rendition> out{
        {"2048x1365", textured_jpeg(2048, 1365), true},
        {"1599x2398, rounding of the scaled sides", textured_jpeg(1599, 2398), true},
        {"1200x850, no smaller scale covers 1200x800", textured_jpeg(1200, 850), false},
        {"1024x683, its own thumbnail", textured_jpeg(1024, 683), false},
    };
    const std::pair<const char*, bool> shared[] = {
        {"photos/iptc-mess.jpg", true},        // 4256 x 2832, decoded at 3/8
        {"photos/sidecar/IMG_5910.jpg", true}, // 1394 x 930, decoded at 7/8
        {"photos/Bush-dog.jpg", false},        // 400 x 398, its own thumbnail
    };
    for (const auto& [relative, scaled] : shared) {
        if (testing_support::missing_testdata(relative)) continue;
        const auto path = testing_support::testdata_dir() / relative;
        out.push_back({relative, testing_support::read_file(path), scaled});
    }
    return out;
}

TEST(IdentifyOneDecode, TheReducedDecodeCoversTheThumbnail) {
    for (const Rendition& r : renditions()) {
        auto decoded = server::decode_identify_rendition(r.jpeg);
        ASSERT_TRUE(decoded.has_value()) << r.name;
        const auto dims = server::jpeg_header_dims(bytes_of(r.jpeg));
        ASSERT_TRUE(dims.has_value()) << r.name;
        EXPECT_EQ(decoded->full_width, dims->first) << r.name;
        EXPECT_EQ(decoded->full_height, dims->second) << r.name;
        const auto [thumb_width, thumb_height] =
            server::identify_thumb_size(dims->first, dims->second);
        EXPECT_GE(decoded->image.width, thumb_width) << r.name;
        EXPECT_GE(decoded->image.height, thumb_height) << r.name;
        EXPECT_EQ(decoded->image.pixels.size(),
                  std::size_t(decoded->image.width) * decoded->image.height * 4);
        EXPECT_EQ(decoded->image.width < dims->first, r.scaled) << r.name;
        if (r.scaled) continue;
        // At full size the pixels are those of the plain decode.
        auto plain = inference::decode_jpeg_bytes(bytes_of(r.jpeg));
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(plain->pixels == decoded->image.pixels) << r.name;
    }
}

TEST(IdentifyOneDecode, BoxesStayWithinTheDetectorsTolerance) {
    auto detector = inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    for (const Rendition& r : renditions()) {
        const FullSizeRoad before = full_size_road(r.jpeg);
        auto decoded = server::decode_identify_rendition(r.jpeg);
        ASSERT_TRUE(decoded.has_value()) << r.name;
        auto old_boxes = inference::run_rtdetr_sync(*detector, before.full.pixels,
                                                    before.full.width, before.full.height);
        auto new_boxes = inference::run_rtdetr_sync(*detector, decoded->image.pixels,
                                                    decoded->image.width, decoded->image.height);
        ASSERT_TRUE(old_boxes && new_boxes) << r.name;
        ASSERT_EQ(old_boxes->size(), new_boxes->size()) << r.name;
        for (std::size_t i = 0; i < old_boxes->size(); ++i) {
            const auto& a = (*old_boxes)[i];
            const auto& b = (*new_boxes)[i];
            EXPECT_EQ(a.class_name, b.class_name) << r.name;
            // Box sides within 0.5 % of the frame, confidences within 0.01.
            EXPECT_NEAR(a.x1, b.x1, 0.005) << r.name;
            EXPECT_NEAR(a.y1, b.y1, 0.005) << r.name;
            EXPECT_NEAR(a.x2, b.x2, 0.005) << r.name;
            EXPECT_NEAR(a.y2, b.y2, 0.005) << r.name;
            EXPECT_NEAR(a.confidence, b.confidence, 0.01) << r.name;
        }
    }
}

TEST(IdentifyOneDecode, ThumbnailStoredRowAndSpeciesPixelsMatchTheFullSizeRoad) {
    for (const Rendition& r : renditions()) {
        Store store;
        const FullSizeRoad before = full_size_road(r.jpeg);
        auto decoded = server::decode_identify_rendition(r.jpeg);
        ASSERT_TRUE(decoded.has_value()) << r.name;
        const std::vector<inference::Detection> boxes{box(0.2f, 0.25f, 0.6f, 0.7f, 0.9f),
                                                      box(0.7f, 0.1f, 0.76f, 0.18f, 0.6f)};
        server::IdentifyWork work;
        work.lr_id = "one-decode";
        work.jpeg = r.jpeg;
        work.width = decoded->image.width;
        work.height = decoded->image.height;
        work.full_width = decoded->full_width;
        work.full_height = decoded->full_height;
        work.rgba = decoded->image.pixels;
        work.detections = boxes;
        work.classify = true;
        std::optional<server::WrittenThumb> written;
        ASSERT_TRUE(server::persist_identify_work(store.state(), work, written)) << r.name;

        // The stored thumbnail: the same size, the same picture within JPEG rounding.
        const auto file = server::thumb_path_for(store.app().thumbs_dir,
                                                 lrcat::safe_lr_id(work.lr_id), false);
        const std::string stored = testing_support::read_file(file);
        auto thumb = inference::decode_jpeg_bytes(bytes_of(stored));
        ASSERT_TRUE(thumb.has_value()) << r.name;
        EXPECT_EQ(thumb->width, before.thumb.width) << r.name;
        EXPECT_EQ(thumb->height, before.thumb.height) << r.name;
        // Reduced-scale pixels resample to a thumbnail within about two levels of the old one;
        // at full size the thumbnail is the old one, byte for byte.
        EXPECT_LT(mean_abs_difference(thumb->pixels, before.thumb.pixels), 2.5) << r.name;
        if (!r.scaled) EXPECT_TRUE(thumb->pixels == before.thumb.pixels) << r.name;

        // The stored row keeps the rendition's own size as its frame, and every box.
        auto row = store.sql("SELECT frame_w, frame_h, frame_basis FROM images WHERE lr_id = ?",
                             {work.lr_id});
        ASSERT_EQ(row.row_count(), 1u) << r.name;
        EXPECT_EQ(row.get_int64(0, 0), std::int64_t(before.full.width)) << r.name;
        EXPECT_EQ(row.get_int64(0, 1), std::int64_t(before.full.height)) << r.name;
        EXPECT_EQ(row.get_text(0, 2), "lr_plugin");
        auto stored_boxes = store.sql("SELECT bbox_x, bbox_y, bbox_w, bbox_h FROM detections "
                                      "ORDER BY bbox_x");
        ASSERT_EQ(stored_boxes.row_count(), boxes.size()) << r.name;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_FLOAT_EQ(float(*stored_boxes.get_double(i, 0)), boxes[i].x1);
            EXPECT_FLOAT_EQ(float(*stored_boxes.get_double(i, 3)), boxes[i].y2 - boxes[i].y1);
        }

        // The species stage gets the file's own bytes, and the file's pixels when the upload is
        // the thumbnail: what it measures is the stored thumbnail.
        ASSERT_TRUE(written.has_value()) << r.name;
        EXPECT_TRUE(written->jpeg == stored) << r.name;
        const bool own_thumbnail = std::min(before.full.width, before.full.height) <= 800;
        EXPECT_EQ(written->pixels.has_value(), own_thumbnail) << r.name;
        if (written->pixels) EXPECT_TRUE(written->pixels->pixels == thumb->pixels) << r.name;

        // Measured on the new thumbnail, the crops keep their sizes and verdicts; the focus
        // figures (Laplacian variances) move with the resampling of the reduced decode.
        for (const auto& b : boxes) {
            const auto q_old = crop_quality::assess(before.thumb.pixels, before.thumb.width,
                                                    before.thumb.height, {b.x1, b.y1, b.x2, b.y2});
            const auto q_new = crop_quality::assess(thumb->pixels, thumb->width, thumb->height,
                                                    {b.x1, b.y1, b.x2, b.y2});
            EXPECT_EQ(q_new.long_px, q_old.long_px) << r.name;
            EXPECT_EQ(q_new.low_quality, q_old.low_quality) << r.name;
            const aesthetics::Box a_box{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1};
            const auto s_old =
                aesthetics::score_detection(before.thumb.pixels, before.thumb.width,
                                            before.thumb.height, a_box, b.confidence);
            const auto s_new = aesthetics::score_detection(thumb->pixels, thumb->width,
                                                           thumb->height, a_box, b.confidence);
            EXPECT_EQ(s_new.label, s_old.label) << r.name;
            // Measured: crop sharpness within 6 %, focus within 9 %, score within 0.007.
            EXPECT_NEAR(q_new.sharpness, q_old.sharpness, 0.08 * q_old.sharpness) << r.name;
            EXPECT_NEAR(s_new.sharpness, s_old.sharpness, 0.12 * s_old.sharpness) << r.name;
            EXPECT_NEAR(s_new.score, s_old.score, 0.01) << r.name;
            if (!r.scaled) {
                EXPECT_EQ(q_new.sharpness, q_old.sharpness) << r.name;
                EXPECT_EQ(s_new.sharpness, s_old.sharpness) << r.name;
            }
        }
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

} // namespace identify_one_decode_test
