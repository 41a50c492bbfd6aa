// What the identify road stores from an upload (boxes, focus scores and labels, top species,
// thumbnail) against the same bytes decoded at full size, and the folder road's thumbnail beside
// them; prints the table (`bench/focus_scale_table.sh` runs it alone). One case per photo. Then
// the folder road of a large JPEG against a PNG of the same pixels.
#include "desktop/ingest/identify_thumb.hpp"

#include "core/database/row_writers.hpp"
#include "core/image_source/codecs.hpp"
#include "core/image_source/colour_space.hpp"
#include "core/image_source/decode.hpp"
#include "core/inference/detector.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/icc_fixtures.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/ingest/frame_preset.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/ingest/ingest_one.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace identify_focus_scale_test {

using ingest_fixture::Store;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Photo {
    std::string name;
    std::string jpeg;
};

/// A red animal-like blob (what the stand-in detector boxes) on a green ground, a few edges and
/// pixel noise of +-`grain`, so that sharpness means something and a resampling shows.
std::string noisy_photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed, int grain) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-grain, grain);
    // The ground's green depends on the column only: one sine per column, not per pixel.
    std::vector<int> ground_green(width);
    for (std::uint32_t x = 0; x < width; ++x)
        ground_green[x] = 120 + int(40 * std::sin(9 * (double(x) / width)));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const bool blob = (u - 0.4) * (u - 0.4) + (v - 0.5) * (v - 0.5) < 0.05;
            const bool stripe = (x / 24 + y / 24) % 2 == 0;
            const int n = noise(rng);
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            const int r = blob ? 200 + (stripe ? 30 : 0) : 60;
            const int g = blob ? 40 : ground_green[x];
            const int b = blob ? 40 : 50 + int(60 * v);
            p[0] = std::uint8_t(std::clamp(r + n, 0, 255));
            p[1] = std::uint8_t(std::clamp(g + n, 0, 255));
            p[2] = std::uint8_t(std::clamp(b + n, 0, 255));
        }
    auto jpeg = inference::encode_jpeg_rgb(rgb, width, height, 92);
    EXPECT_TRUE(jpeg.has_value());
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

/// One case: a shared camera photo (`testdata`), else a generated one of `width` x `height`.
struct PhotoCase {
    const char* case_name;
    const char* testdata;
    std::uint32_t width = 0, height = 0, seed = 0;
    int grain = 0;
};

/// The shared camera photos, then generated 24 MP and 2048x1365 ones (each a case of its own: a
/// process per case, so no photo waits on the others).
const PhotoCase photo_cases[] = {
    {"iptc_mess", "photos/iptc-mess.jpg"},
    {"cookiezen", "photos/cookiezen.jpg"},
    {"sidecar_IMG_5910", "photos/sidecar/IMG_5910.jpg"},
    {"Bush_dog", "photos/Bush-dog.jpg"},
    {"canon_dslr", "photos/canon-dslr.jpg"},
    {"BonTonARTSTORplusIPTC", "photos/BonTonARTSTORplusIPTC.jpg"},
    {"iptc_staff_photographer_example", "photos/iptc-staff-photographer-example.jpg"},
    {"noexif", "photos/noexif.jpg"},
    {"generated_6000x4000_grain_12", nullptr, 6000, 4000, 1, 12},
    {"generated_6000x4000_grain_30", nullptr, 6000, 4000, 2, 30},
    {"generated_2048x1365_grain_12", nullptr, 2048, 1365, 3, 12},
    {"generated_2048x1365_grain_30", nullptr, 2048, 1365, 4, 30},
};

/// A case as gtest prints it (and ctest names it): by its name.
void PrintTo(const PhotoCase& c, std::ostream* out) { *out << c.case_name; }

Photo photo_of(const PhotoCase& c) {
    if (c.testdata)
        return {c.testdata,
                testing_support::read_file(testing_support::testdata_dir() / c.testdata)};
    return {fmt::format("generated {}x{} grain {}", c.width, c.height, c.grain),
            noisy_photo(c.width, c.height, c.seed, c.grain)};
}

/// One stored box as the road left it.
struct StoredBox {
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<double> focus;
    std::string label;
    std::string top_species;
};

/// What one road stored for a photo.
struct Stored {
    std::vector<StoredBox> boxes;
    inference::RgbaImage thumb;
};

/// Boxes every photo gets besides the detector's, so that focus is measured on every photo.
std::vector<inference::Detection> fixed_boxes() {
    return {ingest_fixture::box(0.2f, 0.25f, 0.6f, 0.7f, 0.9f),
            ingest_fixture::box(0.65f, 0.1f, 0.95f, 0.4f, 0.8f)};
}

Stored read_stored(const Store& store, const std::string& lr_id) {
    Stored out;
    auto rows = store.sql("SELECT bbox_x, bbox_y, bbox_w, bbox_h, focus_score, focus_label, "
                          "json_extract_string(candidates, '$[0].label') FROM detections WHERE "
                          "image_id = (SELECT id FROM images WHERE lr_id = ?) ORDER BY bbox_x, "
                          "bbox_y, bbox_w",
                          {lr_id});
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        out.boxes.push_back({rows.get_double(r, 0).value_or(-1), rows.get_double(r, 1).value_or(-1),
                             rows.get_double(r, 2).value_or(-1), rows.get_double(r, 3).value_or(-1),
                             rows.get_double(r, 4), rows.get_text(r, 5).value_or("null"),
                             rows.get_text(r, 6).value_or("none")});
    const auto file = testing_support::read_file(
        server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(lr_id), false));
    if (auto thumb = inference::decode_jpeg_bytes(bytes_of(file))) out.thumb = std::move(*thumb);
    return out;
}

/// The photo through the identify task: decoded as the handler decodes it (`full_scale`: a
/// full-size decode, the road as it was before the reduced decode), boxed by the stand-in
/// detector, stored, scored and classified.
Stored identify_road(const Store& store, const inference::Detector& detector,
                     const std::string& lr_id, const std::string& jpeg, bool full_scale) {
    server::IdentifyWork work;
    work.lr_id = lr_id;
    work.jpeg = jpeg;
    if (full_scale) {
        auto full = inference::decode_jpeg_bytes(bytes_of(jpeg));
        EXPECT_TRUE(full.has_value()) << lr_id;
        if (!full) return {};
        work.width = full->width;
        work.height = full->height;
        work.rgba = std::move(full->pixels);
        work.thumb_ahead = server::start_identify_thumb(*work.rgba, work.width, work.height,
                                                        {work.width, work.height});
    } else {
        auto decoded = server::decode_identify_upload(std::make_shared<const std::string>(jpeg));
        EXPECT_TRUE(decoded.has_value()) << lr_id;
        if (!decoded) return {};
        work.width = decoded->pixels.width;
        work.height = decoded->pixels.height;
        std::tie(work.upload_width, work.upload_height) = decoded->upload;
        work.rgba = std::move(decoded->pixels.pixels);
        work.thumb_ahead = std::move(decoded->thumb);
    }
    auto found = server::identify_run_detector(detector, *work.rgba, work.width, work.height);
    EXPECT_TRUE(found.has_value()) << lr_id;
    if (found) work.detections = std::move(*found);
    for (auto& extra : fixed_boxes())
        work.detections.push_back(std::move(extra));
    work.classify = true;
    server::run_identify_task(store.state(), std::move(work));
    return read_stored(store, lr_id);
}

/// The folder road's stored thumbnail of the same bytes, and the thumbnail of its full-size
/// decode made apart (what that road stored before any reduced decode).
struct FolderThumbs {
    inference::RgbaImage stored;
    inference::RgbaImage reference;
};

FolderThumbs folder_road(const Store& store, std::int64_t session, const std::string& lr_id,
                         const std::string& jpeg) {
    FolderThumbs out;
    auto decoded = image_source::decode_image_bytes(bytes_of(jpeg), "photo.jpg");
    EXPECT_TRUE(decoded.has_value()) << lr_id;
    if (!decoded) return out;
    auto reference = server::encode_thumb_from_rgba(decoded->rgba, decoded->width,
                                                    decoded->height, 800);
    EXPECT_TRUE(reference.has_value()) << lr_id;
    if (reference)
        if (auto pixels = inference::decode_jpeg_bytes(*reference)) out.reference = *pixels;
    server::AcquiredFrame frame;
    frame.rgba = std::move(decoded->rgba);
    frame.width = decoded->width;
    frame.height = decoded->height;
    EXPECT_EQ(server::ingest_frame(store.state(), "src", session, lr_id, std::move(frame), {}, 0,
                                   lr_id, 0, std::nullopt),
              std::nullopt)
        << lr_id;
    out.stored = read_stored(store, lr_id).thumb;
    return out;
}

/// The largest difference of one channel of one pixel; -1 when the sizes differ.
int max_level_difference(const inference::RgbaImage& a, const inference::RgbaImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return -1;
    int most = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

/// The mean difference of the channels of two images; -1 when the sizes differ.
double mean_level_difference(const inference::RgbaImage& a, const inference::RgbaImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() ||
        a.pixels.empty())
        return -1;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        total += std::uint64_t(std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return double(total) / double(a.pixels.size());
}

double relative_change(std::optional<double> reference, std::optional<double> value) {
    if (!reference || !value) return reference == value ? 0.0 : 1e9;
    if (*reference == 0.0) return *value == 0.0 ? 0.0 : 1e9;
    return (*value - *reference) / *reference;
}

class IdentifyFocusScale : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(IdentifyFocusScale, StoredResultsMatchAFullSizeDecodeOfTheSameBytes) {
    if (const char* relative = GetParam().testdata)
        WRENLO_REQUIRE(testing_support::missing_testdata(relative));
    const Photo photo = photo_of(GetParam());
    ASSERT_FALSE(photo.jpeg.empty()) << photo.name;
    testing_support::TempDir dir;
    Store store;
    species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});
    auto detector =
        inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    store.app().detector.set(*detector);
    const std::int64_t folder_session = [&] {
        auto guard = store.app().db.writer.lock();
        return database_migrations::insert_session(guard.conn(), "src").value_or(0);
    }();

    std::string table = "photo | box | focus full | focus road | change | label full/road | "
                        "top species full/road\n";
    std::string thumbs = "photo | identify thumb vs full: max level diff | folder thumb vs its "
                         "full-size decode: max level diff\n";
    const Stored reference = identify_road(store, *detector, "full-0", photo.jpeg, true);
    const Stored road = identify_road(store, *detector, "road-0", photo.jpeg, false);
    const FolderThumbs folder = folder_road(store, folder_session, "folder-0", photo.jpeg);

    EXPECT_GE(reference.boxes.size(), fixed_boxes().size()) << photo.name;
    EXPECT_EQ(road.boxes.size(), reference.boxes.size()) << photo.name;
    if (road.boxes.size() != reference.boxes.size())
        table += fmt::format("{} | boxes {} against {}\n", photo.name, road.boxes.size(),
                             reference.boxes.size());
    for (std::size_t i = 0; i < std::min(road.boxes.size(), reference.boxes.size()); ++i) {
        const StoredBox& want = reference.boxes[i];
        const StoredBox& got = road.boxes[i];
        const double change = relative_change(want.focus, got.focus);
        table += fmt::format("{} | {} | {:.2f} | {:.2f} | {:+.2f} % | {}/{} | {}/{}\n",
                             photo.name, i, want.focus.value_or(-1), got.focus.value_or(-1),
                             100 * change, want.label, got.label, want.top_species,
                             got.top_species);
        // The detector still runs on the reduced pixels: a box may move by a few millionths
        // of the side (a 100th of a pixel of a 6000-pixel side).
        EXPECT_NEAR(got.x, want.x, 1e-5) << photo.name << " box " << i;
        EXPECT_NEAR(got.y, want.y, 1e-5) << photo.name << " box " << i;
        EXPECT_NEAR(got.w, want.w, 1e-5) << photo.name << " box " << i;
        EXPECT_NEAR(got.h, want.h, 1e-5) << photo.name << " box " << i;
        EXPECT_TRUE(want.focus.has_value()) << photo.name << " box " << i;
        EXPECT_LE(std::abs(change), 0.01) << photo.name << " box " << i << ": focus "
                                          << *want.focus << " -> " << got.focus.value_or(-1);
        EXPECT_EQ(got.label, want.label) << photo.name << " box " << i;
        EXPECT_EQ(got.top_species, want.top_species) << photo.name << " box " << i;
    }
    const int identify_diff = max_level_difference(road.thumb, reference.thumb);
    const int folder_diff = max_level_difference(folder.stored, folder.reference);
    thumbs += fmt::format("{} | {} | {}\n", photo.name, identify_diff, folder_diff);
    EXPECT_GE(identify_diff, 0) << photo.name << ": thumbnail sizes differ";
    EXPECT_LE(identify_diff, 1) << photo.name;
    EXPECT_GE(folder_diff, 0) << photo.name << ": thumbnail sizes differ";
    EXPECT_LE(folder_diff, 1) << photo.name;
    std::fputs((table + "\n" + thumbs).c_str(), stdout);
}

INSTANTIATE_TEST_SUITE_P(Photos, IdentifyFocusScale, ::testing::ValuesIn(photo_cases));

TEST(IdentifyFocusScale, AThumbnailNotMadeDuringDetectionIsTheFullSizeOneToo) {
    // The persist stage makes the thumbnail itself when none was started beside the detector.
    Store store;
    std::size_t n = 0;
    std::vector<Photo> cases{{"generated 2048x1365 grain 30", noisy_photo(2048, 1365, 4, 30)}};
    if (!testing_support::missing_testdata("photos/iptc-mess.jpg"))
        cases.push_back({"photos/iptc-mess.jpg",
                         testing_support::read_file(testing_support::testdata_dir() /
                                                    "photos/iptc-mess.jpg")});
    for (const Photo& photo : cases) {
        auto full = inference::decode_jpeg_bytes(bytes_of(photo.jpeg));
        ASSERT_TRUE(full.has_value()) << photo.name;
        auto want = server::identify_thumb_from_pixels(full->pixels, full->width, full->height,
                                                       {full->width, full->height});
        ASSERT_TRUE(want.has_value()) << photo.name;
        auto decoded =
            server::decode_identify_upload(std::make_shared<const std::string>(photo.jpeg));
        ASSERT_TRUE(decoded.has_value()) << photo.name;
        ASSERT_LT(decoded->pixels.width, full->width) << photo.name << ": not a reduced decode";
        server::IdentifyWork work;
        work.lr_id = "after-" + std::to_string(n++);
        work.jpeg = photo.jpeg;
        work.width = decoded->pixels.width;
        work.height = decoded->pixels.height;
        std::tie(work.upload_width, work.upload_height) = decoded->upload;
        work.rgba = std::move(decoded->pixels.pixels);
        ASSERT_TRUE(server::persist_identify_work(store.state(), work)) << photo.name;
        auto reference = inference::decode_jpeg_bytes(*want);
        ASSERT_TRUE(reference.has_value()) << photo.name;
        EXPECT_EQ(max_level_difference(read_stored(store, work.lr_id).thumb, *reference), 0)
            << photo.name;
    }
}

/// A large photo for the folder road: a shared camera photo, else a generated one of
/// `width` x `height` stored turned by `orientation`.
struct FormatCase {
    const char* case_name;
    const char* testdata;
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = 1;
    /// The most one channel of the two analysis images may differ by.
    int frame_tolerance = 0;
};

/// 18 MP sRGB; 12 MP with a Display P3 profile (converted once shrunk, from either format);
/// 24 MP turned.
const FormatCase format_cases[] = {
    {"canon_dslr_srgb", "photos/canon-dslr.jpg"},
    {"iptc_mess_display_p3", "photos/iptc-mess.jpg"},
    {"generated_6000x4000_turned_6", nullptr, 6000, 4000, 6, 1},
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.case_name; }

std::string jpeg_of(const FormatCase& c) {
    if (c.testdata) return testing_support::read_file(testing_support::testdata_dir() / c.testdata);
    fixtures::ExifSpec exif;
    exif.orientation = c.orientation;
    const auto bytes = fixtures::jpeg(int(c.width), int(c.height), fixtures::exif_tiff(exif), 90, 24);
    return std::string(bytes.begin(), bytes.end());
}

/// The JPEG's pixels as a PNG: decoded at full size and upright, carrying the JPEG's profile.
std::string png_twin(const std::string& jpeg) {
    auto decoded = image_source::codecs::decode_jpeg(bytes_of(jpeg), image_source::codecs::kLimit512M, 0);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return {};
    const auto upright = image_source::apply_orientation(
        std::move(decoded->image), image_source::exif_orientation(bytes_of(jpeg)).value_or(1));
    auto png = fixtures::png(int(upright.width), int(upright.height), upright.pixels,
                             upright.channels);
    if (auto icc = image_source::jpeg_icc_profile(bytes_of(jpeg)))
        png = fixtures::png_with_icc(std::move(png), *icc);
    return std::string(png.begin(), png.end());
}

/// Boxes of several sizes over the frame, given to every photo in place of the detector's.
std::optional<server::FramePreset> spread_boxes(const server::ServerState&, std::string_view) {
    server::FramePreset preset;
    preset.boxes = {ingest_fixture::box(0.2f, 0.25f, 0.6f, 0.7f, 0.9f),
                    ingest_fixture::box(0.65f, 0.1f, 0.95f, 0.4f, 0.8f),
                    ingest_fixture::box(0.05f, 0.6f, 0.3f, 0.95f, 0.7f),
                    ingest_fixture::box(0.45f, 0.45f, 0.52f, 0.55f, 0.6f)};
    return preset;
}

struct PresetGuard {
    PresetGuard() { server::set_frame_preset_source(&spread_boxes); }
    ~PresetGuard() { server::set_frame_preset_source(nullptr); }
};

/// The file ingested by the folder road under `lr_id`.
Stored folder_file_road(const Store& store, const std::filesystem::path& file,
                        const std::string& lr_id) {
    source_scan::IngestItem item;
    item.lr_id = lr_id;
    item.path = file.string();
    item.rel_dir = "day";
    item.mtime = 1700000000;
    item.size = std::filesystem::file_size(file);
    item.ino = 7;
    ingest_breaker::IngestBreaker breaker;
    const auto outcome = server::ingest_one(store.state(), "src", 3, item, "folder", breaker);
    EXPECT_FALSE(outcome.skipped.has_value()) << lr_id << ": " << outcome.skipped.value_or("");
    return read_stored(store, lr_id);
}

image_source::DecodeResult analysis_image(const std::string& bytes, const char* name) {
    return image_source::decode_image_bytes(bytes_of(bytes), name);
}

class FolderFocusFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FolderFocusFormat, AJpegIsScoredAsAPngOfTheSamePixels) {
    if (const char* relative = GetParam().testdata)
        WRENLO_REQUIRE(testing_support::missing_testdata(relative));
    const std::string jpeg = jpeg_of(GetParam());
    ASSERT_FALSE(jpeg.empty());
    const std::string png = png_twin(jpeg);
    ASSERT_FALSE(png.empty());
    testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "photo.jpg", jpeg);
    testing_support::write_file(dir.path() / "photo.png", png);
    Store store;
    store.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (3, 'src', 0)");
    const PresetGuard preset;

    // The detector's input: the boxes come from the same pixels.
    const auto jpeg_frame = analysis_image(jpeg, "photo.jpg");
    const auto png_frame = analysis_image(png, "photo.png");
    ASSERT_TRUE(jpeg_frame && png_frame);
    const int frame_diff = max_level_difference({jpeg_frame->width, jpeg_frame->height, jpeg_frame->rgba},
                                                {png_frame->width, png_frame->height, png_frame->rgba});
    EXPECT_GE(frame_diff, 0) << "analysis image sizes differ";
    EXPECT_LE(frame_diff, GetParam().frame_tolerance);

    const Stored from_jpeg = folder_file_road(store, dir.path() / "photo.jpg", "fp:jpeg");
    const Stored from_png = folder_file_road(store, dir.path() / "photo.png", "fp:png");
    ASSERT_EQ(from_jpeg.boxes.size(), 4u);
    ASSERT_EQ(from_png.boxes.size(), 4u);
    std::string table = "photo | box | focus png | focus jpeg | change | label png/jpeg\n";
    for (std::size_t i = 0; i < from_png.boxes.size(); ++i) {
        const StoredBox& want = from_png.boxes[i];
        const StoredBox& got = from_jpeg.boxes[i];
        const double change = relative_change(want.focus, got.focus);
        table += fmt::format("{} | {} | {:.2f} | {:.2f} | {:+.2f} % | {}/{}\n",
                             GetParam().case_name, i, want.focus.value_or(-1),
                             got.focus.value_or(-1), 100 * change, want.label, got.label);
        EXPECT_EQ(got.x, want.x) << "box " << i;
        EXPECT_EQ(got.y, want.y) << "box " << i;
        EXPECT_EQ(got.w, want.w) << "box " << i;
        EXPECT_EQ(got.h, want.h) << "box " << i;
        EXPECT_TRUE(want.focus.has_value()) << "box " << i;
        EXPECT_LE(std::abs(change), 0.01) << "box " << i << ": focus " << want.focus.value_or(-1)
                                          << " -> " << got.focus.value_or(-1);
        EXPECT_EQ(got.label, want.label) << "box " << i;
    }
    // Re-encoded, a level apart in the analysis image may come out a few levels apart in places.
    const double thumb_diff = mean_level_difference(from_jpeg.thumb, from_png.thumb);
    EXPECT_GE(thumb_diff, 0.0) << "thumbnail sizes differ";
    EXPECT_LE(thumb_diff, 0.25);
    std::fputs((table + fmt::format("thumbnails: mean level diff {:.3f}\n", thumb_diff)).c_str(),
               stdout);
}

INSTANTIATE_TEST_SUITE_P(Photos, FolderFocusFormat, ::testing::ValuesIn(format_cases));

} // namespace identify_focus_scale_test
