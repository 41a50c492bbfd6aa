// Subject cut-outs, capabilities and the mask install through the route table: the region the
// model sees, the PNG's size and alpha, the order of image sources, which masker serves, and
// the install against a local resource service.
#include "desktop/share/share_subject.hpp"

#include "core/config/config.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/hash/sha256.hpp"
#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/subject_mask/subject_mask.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/served_manifest.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/models/progress.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/thumbnails/hires_store.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace share_subject_test {

namespace fs = std::filesystem;
using detections_tests::Store;
using server::BoxFraction;
using server::Roi;
using testing_support::add_detection;
using testing_support::add_photo;

// A body that is not JSON gives a discarded value here, not a parser exception.
nlohmann::json body_of(const server::Response& res) {
    return nlohmann::json::parse(res.body, nullptr, false);
}

// A JPEG whose brightness grows from its centre to its corners: the stand-in model reads
// bright pixels as subject, so a matte over the whole frame is opaque in the corners.
std::string radial_jpeg(std::uint32_t width, std::uint32_t height) {
    // Three bytes per pixel. Widening the first factor makes the whole product a size_t, so it
    // cannot overflow in 32 bits.
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    // `reach` is half the diagonal, the distance from the centre to a corner, so the brightness
    // below runs from 0 up to 255 and never past what a byte holds.
    const double cx = width / 2.0, cy = height / 2.0, reach = std::hypot(cx, cy);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint8_t>(255.0 * std::hypot(x - cx, y - cy) / reach);
            // Writes the same value to all three channels of the pixel, which makes it grey.
            std::fill_n(rgb.begin() + std::ptrdiff_t((std::size_t(y) * width + x) * 3), 3, v);
        }
    auto jpeg = inference::encode_jpeg_rgb(rgb, width, height, 92);
    // Not an ASSERT, because those cannot be used in a function that returns a value. A failed
    // encoding is recorded and an empty string is returned.
    EXPECT_TRUE(jpeg);
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

// A failed ASSERT leaves only this helper and not the calling test, which goes on without the
// image.
void write_image(const fs::path& path, const std::string& bytes) {
    auto written = server::write_thumb_file(path, bytes);
    ASSERT_TRUE(written) << written.error().message;
}

// Ids such as "p/1" cannot be file names, so they go through safe_lr_id first. `display` chooses
// between the display file and the thumbnail.
fs::path image_path(server::AppState& app, const std::string& lr_id, bool display) {
    return server::thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), display);
}

// The answer's PNG decoded: size and RGBA pixels.
inference::RgbaImage png_of(const server::Response& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    auto image = inference::decode_image_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(res.body.data()), res.body.size()));
    EXPECT_TRUE(image) << (image ? "" : image.error().message);
    // After a failed decode the caller gets an image of width 0, so helpers that read pixels must
    // check the size first, as whole_frame does.
    return image ? *image : inference::RgbaImage{};
}

// Four bytes per pixel in row order, with alpha as the last. Nothing is checked here: x and y must
// lie inside the image.
std::uint8_t alpha_at(const inference::RgbaImage& png, std::uint32_t x, std::uint32_t y) {
    return png.pixels[(std::size_t(y) * png.width + x) * 4 + 3];
}

// Grey 255 everywhere; alpha 0 outside `roi` and somewhere above 0 inside it.
void expect_matte_within(const inference::RgbaImage& png, Roi roi, const std::string& label) {
    // The first two flags start true and fall at the first bad pixel; the third starts false and
    // needs one good pixel. An empty image therefore fails, as it never sets the third.
    bool grey = true, clear_outside = true, opaque_inside = false;
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const std::size_t at = (std::size_t(y) * png.width + x) * 4;
            grey = grey && png.pixels[at] == 255 && png.pixels[at + 1] == 255 &&
                   png.pixels[at + 2] == 255;
            // The right and bottom edges are exclusive: a region with x 204 and width 360 ends at
            // column 563.
            const bool inside =
                x >= roi.x && x < roi.x + roi.width && y >= roi.y && y < roi.y + roi.height;
            if (inside)
                opaque_inside = opaque_inside || png.pixels[at + 3] > 0;
            else
                clear_outside = clear_outside && png.pixels[at + 3] == 0;
        }
    EXPECT_TRUE(grey) << label;
    EXPECT_TRUE(clear_outside) << label;
    EXPECT_TRUE(opaque_inside) << label;
}

// Two opposite corners stand for the whole frame. This works with radial_jpeg, whose corners are
// its brightest part; a matte limited to an inner box leaves them at 0. The width is tested first
// so that an empty image is never indexed.
bool whole_frame(const inference::RgbaImage& png) {
    return png.width > 0 && alpha_at(png, 0, 0) > 0 &&
           alpha_at(png, png.width - 1, png.height - 1) > 0;
}

// The resources and data folders of a private home, for the model file search.
class ModelHome {
public:
    ModelHome() {
        (void)server_tests::test_home();
        // HOME is set before the record is written, because config::write is given no path of its
        // own.
        env_.set("HOME", home_.path().string());
        config::WrenloConfig record;
        record.resources_dir = (home_ / "resources").string();
        record.data_dir = (home_ / "data").string();
        EXPECT_TRUE(config::write(record));
    }
    // The two folders play different parts in the search: the ONNX file from the manifest is put
    // here, the Core ML name under data_models().
    fs::path models() const { return config::models_cache_dir(); }
    fs::path data_models() const { return home_ / "data" / "models"; }

private:
    // Declared before env_, so it is destroyed after it: the folder outlives the environment that
    // points to it.
    testing_support::TempDir home_;
    testing_support::ScopedEnv env_;
};

// Creates the target folder if needed and replaces a file that is already there, so callers need
// no clean-up first.
void copy_model(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The module's statics start empty in each test.
class SubjectMask : public ::testing::Test {
protected:
    // These are globals of the process, so without the reset a masker or an error from one test
    // would decide the outcome of the next.
    void SetUp() override {
        server::OWN_MASKER.set(nullptr);
        server::LAST_ERROR.set(std::nullopt);
        server::INSTALLING.store(false);
        mask_ = analysis_test::make_model(models_dir_, "mask");
        // An empty path means that the model could not be made. A fatal failure in SetUp keeps the
        // test body from running at all.
        ASSERT_FALSE(mask_.empty());
    }
    // Runs before the fixture's members are destroyed, so the masker is let go while the folder of
    // its model still exists.
    void TearDown() override { server::OWN_MASKER.set(nullptr); }

    // Loads a model outside the routes, for tests that hand the server a finished masker. When
    // loading fails, the failure is recorded and the result is null, which for OWN_MASKER means
    // none is set.
    std::shared_ptr<subject_mask::SubjectMasker> masker_of(const fs::path& model) {
        auto loaded = subject_mask::SubjectMasker::load(model, false, 1);
        EXPECT_TRUE(loaded) << loaded.error().message;
        if (!loaded) return nullptr;
        return std::make_shared<subject_mask::SubjectMasker>(std::move(*loaded));
    }

    testing_support::TempDir models_dir_;
    fs::path mask_;
};

TEST(SubjectRoi, RegionRules) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* label;
        std::vector<BoxFraction> boxes;
        Roi roi;
    };
    // The answer whenever no usable box is left, so bad input widens the region to the full photo
    // and never empties it.
    const Roi whole{0, 0, 100, 50};
    // The margin is a fifth of the size on each side, with the edges rounded outwards. One box:
    // 0.41 - 0.034 = 0.376 gives column 37 and 0.58 + 0.034 = 0.614 gives 62, so the width is 25.
    // With two boxes the margin is taken from their union: x runs from 0.22 to 0.65, a fifth of
    // 0.43 is 0.086, and the region spans columns 13 to 74. Margins for each box alone would start
    // at column 20.
    const Case cases[] = {
        {"no box", {}, whole},
        {"one box with its margins", {{0.41f, 0.33f, 0.17f, 0.23f}}, {37, 14, 25, 17}},
        {"union of two",
         {{0.22f, 0.24f, 0.1f, 0.1f}, {0.52f, 0.47f, 0.13f, 0.21f}},
         {13, 7, 61, 32}},
        {"the whole photo", {{0, 0, 1, 1}}, whole},
        {"margins clamped at the edges", {{0.71f, 0.03f, 0.29f, 0.47f}}, {65, 0, 35, 30}},
        {"one pixel wide", {{0.505f, 0.2f, 0.00005f, 0.5f}}, whole},
        {"one pixel high", {{0.2f, 0.51f, 0.5f, 0.0001f}}, whole},
        {"zero and negative sizes", {{0.2f, 0.2f, 0, 0.3f}, {0.2f, 0.2f, 0.3f, -0.1f}}, whole},
        {"non-finite values",
         {{nan, 0.2f, 0.3f, 0.3f},
          {0.2f, inf, 0.3f, 0.3f},
          {0.2f, 0.2f, nan, 0.3f},
          {0.2f, 0.2f, 0.3f, inf}},
         whole},
        {"a usable box among dropped ones",
         {{nan, 0, 1, 1}, {0.41f, 0.33f, 0.17f, 0.23f}},
         {37, 14, 25, 17}},
        {"outside the photo", {{1.5f, 1.5f, 0.2f, 0.2f}}, whole},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::subject_roi(c.boxes, 100, 50), c.roi) << c.label;
}

TEST(SubjectMatte, FrameAndPng) {
    const std::vector<std::uint8_t> crop{1, 2, 3, 4, 5, 6};
    // The crop is 3 x 2 and lands at column 1, row 1 of a 4 x 3 frame: the top row and the left
    // column stay 0 and the six values fill the rest in row order.
    EXPECT_EQ(server::full_frame_matte(4, 3, {1, 1, 3, 2}, crop),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6}));
    // A region past the frame or a crop of another size leaves the frame clear.
    EXPECT_EQ(server::full_frame_matte(4, 3, {2, 1, 3, 2}, crop), std::vector<std::uint8_t>(12));
    // The region holds 4 pixels but the crop has 6, so nothing is copied, not even the part that
    // would fit.
    EXPECT_EQ(server::full_frame_matte(4, 3, {1, 1, 2, 2}, crop), std::vector<std::uint8_t>(12));

    // A 4 x 3 image needs 12 alpha values and only 6 are given, so there is no PNG.
    EXPECT_FALSE(server::matte_png(4, 3, crop));
    auto png = server::matte_png(3, 2, crop);
    ASSERT_TRUE(png);
    auto decoded = inference::decode_image_bytes(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    // PNG is lossless, so the values can be compared exactly: each pixel is white and carries its
    // matte value as alpha.
    EXPECT_EQ(decoded->pixels,
              (common::PixelBytes{255, 255, 255, 1, 255, 255, 255, 2, 255, 255, 255, 3,
                                  255, 255, 255, 4, 255, 255, 255, 5, 255, 255, 255, 6}));
}

TEST_F(SubjectMask, WorkingSizeRegionAndFloor) {
    Store store([](db::Connection& conn) {
        // The photos differ in their detections: a confident box, none, one with a low confidence,
        // one with no confidence, and one that fills the frame.
        const auto big = add_photo(conn, {{"lr_id", "big"}});
        add_detection(conn, big,
                      {{"bbox_x", 0.25},
                       {"bbox_y", 0.25},
                       {"bbox_w", 0.25},
                       {"bbox_h", 0.25},
                       {"rtdetr_confidence", 0.9}});
        add_photo(conn, {{"lr_id", "small"}});
        const auto faint = add_photo(conn, {{"lr_id", "faint"}});
        add_detection(conn, faint,
                      {{"bbox_x", 0.25},
                       {"bbox_y", 0.25},
                       {"bbox_w", 0.25},
                       {"bbox_h", 0.25},
                       {"rtdetr_confidence", 0.1}});
        const auto manual = add_photo(conn, {{"lr_id", "manual"}});
        add_detection(conn, manual,
                      {{"bbox_x", 0.5}, {"bbox_y", 0.5}, {"bbox_w", 0.25}, {"bbox_h", 0.25}});
        const auto covering = add_photo(conn, {{"lr_id", "covering"}});
        add_detection(conn, covering,
                      {{"bbox_x", 0.0},
                       {"bbox_y", 0.0},
                       {"bbox_w", 1.0},
                       {"bbox_h", 1.0},
                       {"rtdetr_confidence", 0.8}});
    });
    // Setting the masker directly means that no model file has to be found for these requests.
    server::OWN_MASKER.set(masker_of(mask_));
    const std::string big = radial_jpeg(1600, 1200);
    // Four photos share the same image bytes, so a difference between their mattes can only come
    // from their detections.
    for (const char* id : {"big", "faint", "manual", "covering"})
        write_image(image_path(store.app(), id, true), big);
    write_image(image_path(store.app(), "small", true), radial_jpeg(800, 600));

    const auto res = store.get("/subject-mask/big");
    EXPECT_EQ(res.header("content-type"), "image/png");
    EXPECT_EQ(res.header("cache-control"), "no-store");
    const auto png = png_of(res);
    // The long edge is brought down to 1024, and 1200 x 1024 / 1600 gives the height of 768.
    EXPECT_EQ(png.width, 1024u);
    EXPECT_EQ(png.height, 768u);
    // The box [0.25, 0.5] with a fifth of its size around it: [0.2, 0.55] of 1024 x 768.
    expect_matte_within(png, {204, 153, 360, 270}, "big");
    // A box without a detector confidence always counts.
    expect_matte_within(png_of(store.get("/subject-mask/manual")), {460, 345, 360, 270}, "manual");

    const auto small = png_of(store.get("/subject-mask/small"));
    // Already below 1024, so it keeps its size: images are shrunk but not enlarged.
    EXPECT_EQ(small.width, 800u);
    EXPECT_EQ(small.height, 600u);
    EXPECT_TRUE(whole_frame(small)) << "no detection";
    // The box is the same as the one of "big", but a confidence of 0.1 drops it, and without a box
    // the whole photo is used.
    EXPECT_TRUE(whole_frame(png_of(store.get("/subject-mask/faint")))) << "below the floor";
    // Here the box does count; it simply covers everything once its margins are clamped.
    EXPECT_TRUE(whole_frame(png_of(store.get("/subject-mask/covering")))) << "the whole photo";
}

TEST_F(SubjectMask, SourcesInOrderAndTheirFailures) {
    Store store([](db::Connection& conn) {
        // The slash makes this id differ from its file name, and the stored path is relative to
        // the thumbnails folder, as the file written to kept/ below shows.
        add_photo(conn, {{"lr_id", "p/1"}, {"thumbnail_path", "kept/p1.jpg"}});
        add_photo(conn, {{"lr_id", "garbled"}});
    });
    server::AppState& app = store.app();
    server::OWN_MASKER.set(masker_of(mask_));
    // Each source gets a width of its own (64, 80, 96, 112), so the width of the answer tells
    // which one was used.
    const std::string hires = radial_jpeg(64, 48);
    // The store is keyed by the id as it is, with its slash, while the files on disk use the safe
    // form of it.
    app.hires_store.with([&](server::HiresStore& s) {
        s.insert("p/1", std::vector<std::uint8_t>(hires.begin(), hires.end()));
    });
    write_image(image_path(app, "p/1", true), radial_jpeg(80, 60));
    write_image(image_path(app, "p/1", false), radial_jpeg(96, 72));
    write_image(app.thumbs_dir / "kept" / "p1.jpg", radial_jpeg(112, 84));

    // The slash is sent as %2F so that the id stays one segment of the path. Every call is a new
    // request and sees what has been removed since the last one.
    const auto width = [&] { return png_of(store.get("/subject-mask/p%2F1")).width; };
    EXPECT_EQ(width(), 64u) << "the hi-res rendering";
    // The sources are taken away from first to last. Each removal uncovers the next, so another
    // order would skip some of them.
    app.hires_store.with([](server::HiresStore& s) { s.clear(); });
    EXPECT_EQ(width(), 80u) << "the display file";
    fs::remove(image_path(app, "p/1", true));
    EXPECT_EQ(width(), 96u) << "the thumbnail";
    fs::remove(image_path(app, "p/1", false));
    EXPECT_EQ(width(), 112u) << "the stored thumbnail path";
    fs::remove(app.thumbs_dir / "kept" / "p1.jpg");

    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    write_image(image_path(app, "garbled", true), "not an image at all");
    // A photo without any file and an id without a row get the same answer. A file that exists but
    // does not decode has its own error, and neither case reaches the masker.
    static const Case cases[] = {
        {"/subject-mask/p%2F1", 404, R"({"error":"no_image"})"},
        {"/subject-mask/unknown", 404, R"({"error":"no_image"})"},
        {"/subject-mask/garbled", 404, R"({"error":"unreadable_image"})"},
    };
    for (const Case& c : cases) {
        const auto res = store.get(c.target);
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
    }
}

TEST_F(SubjectMask, WhichMaskerServes) {
    // Made before the store and destroyed after it, so the model search looks in an empty private
    // home for the whole test.
    ModelHome home;
    Store store([](db::Connection& conn) { add_photo(conn, {{"lr_id", "p"}}); });
    write_image(image_path(store.app(), "p", true), radial_jpeg(120, 90));
    const auto mask = [&] { return store.get("/subject-mask/p"); };
    const auto ready = [&] { return body_of(store.get("/share/capabilities"))["subjectMask"]; };

    // No engine, no masker of our own, no model file.
    EXPECT_EQ(ready()["ready"], false);
    auto res = mask();
    // A missing model is a 409 and not a 404, which keeps it apart from a missing photo.
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, R"({"error":"mask_model_missing"})");

    // The focus engine's masker serves without any model file.
    auto engine = focus_advanced::FocusAdvancedEngine::load(mask_, std::nullopt, false, 1);
    // The engine is loaded from the same model file as the maskers, but that file lies in the
    // fixture's own folder, outside the home that is searched.
    ASSERT_TRUE(engine) << engine.error().message;
    store.app().focus_engine.set(
        std::make_shared<focus_advanced::FocusAdvancedEngine>(std::move(*engine)));
    EXPECT_EQ(ready()["ready"], true);
    EXPECT_TRUE(whole_frame(png_of(mask())));
    // Taken away again, since with the engine in place the file search that follows would not be
    // tested.
    store.app().focus_engine.set(nullptr);

    // A Core ML name is found first but cannot load here: the failure stays until a load works.
    fs::create_directories(home.data_models() / "6c4f0d.mlmodelc");
    // Ready means only that a file with a known name was found; whether it loads shows when a
    // cut-out is asked for.
    EXPECT_EQ(ready()["ready"], true);
    res = mask();
    EXPECT_EQ(res.status, 409);
    // Asked again after the failed cut-out, because that request is what records the load error.
    auto caps = ready();
    ASSERT_TRUE(caps["error"].is_string());
    EXPECT_TRUE(caps["error"].get<std::string>().starts_with("load: ")) << caps.dump();
    // A failed load leaves no masker behind, so the next request searches and loads again. The
    // step below depends on this.
    EXPECT_EQ(server::OWN_MASKER.get(), nullptr);

    // The manifest's ONNX file in the models folder comes before the fixed names.
    copy_model(mask_, home.models() / "6c4f2b.onnx");
    // The Core ML folder that cannot load is still there, so a matte here shows that the ONNX file
    // was picked before it.
    EXPECT_TRUE(whole_frame(png_of(mask())));
    EXPECT_NE(server::OWN_MASKER.get(), nullptr);
    // The successful load has cleared the earlier error.
    EXPECT_TRUE(ready()["error"].is_null());
    // Kept for the run: the file may go, the masker stays.
    fs::remove(home.models() / "6c4f2b.onnx");
    // With the file gone, what could be found is the unloadable folder, so this matte comes from
    // the masker in memory.
    EXPECT_TRUE(whole_frame(png_of(mask())));
}

TEST_F(SubjectMask, AFailingInferenceIsReported) {
    testing_support::TempDir dir;
    // This model loads without trouble but fails when it runs, which is what separates this test
    // from the load failures above.
    const auto broken = analysis_test::make_model(dir, "mask_small");
    ASSERT_FALSE(broken.empty());
    Store store([](db::Connection& conn) { add_photo(conn, {{"lr_id", "p"}}); });
    write_image(image_path(store.app(), "p", true), radial_jpeg(120, 90));
    server::OWN_MASKER.set(masker_of(broken));

    testing::internal::CaptureStderr();
    const auto res = store.get("/subject-mask/p");
    const std::string err = testing::internal::GetCapturedStderr();
    // A failed run is a 500, while a model that is missing or does not load is a 409. The answer
    // carries a fixed word only; the reason goes to standard error.
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"error":"mask_failed"})");
    // Counted and not just searched for, so a failure logged twice is caught as well.
    EXPECT_EQ(server_tests::count_of(err, "[wrenlo] share cut-out failed for p: "), 1u) << err;
}

// The install against a local resource service serving the built-in manifest.
class MaskInstall : public SubjectMask {
protected:
    MaskInstall() {
        // A manifest cached by an earlier test would be used in place of the one this test serves.
        server::clear_manifest_cache();
        // The pauses between attempts become empty calls, so a failing download does not hold the
        // test up.
        server::set_backoff_sleeper([](std::chrono::seconds) {});
    }
    // Hands back an empty function, so the silent sleeper does not stay in place for later tests.
    ~MaskInstall() override { server::set_backoff_sleeper({}); }

    // The manifest with the mask as a zip of `model` (with its digest), answered after `delay`
    // seconds; without a model its file is missing on the service.
    void serve(const fs::path& model, double delay = 0) {
        nlohmann::json resources = nlohmann::json::array();
        nlohmann::json routes = nlohmann::json::object();
        // Starts from the built-in manifest so that ids and file names are the real ones; only the
        // mask's entry is changed.
        for (const auto& spec : download::ModelManifest::embedded().resources) {
            nlohmann::json entry = testing_support::manifest_entry(spec);
            if (spec.id == "focus-mask-onnx") {
                const std::string zip = spec.id + ".zip";
                // Without a model the zip is still built, so the manifest carries a proper digest
                // and the one thing missing is the route. The install then fails on the download
                // and not on the digest.
                const std::string bytes =
                    model.empty() ? std::string("none") : testing_support::read_file(model);
                testing_support::write_zip(service_.server.file(zip), {{spec.install_as, bytes}});
                // Read back from the finished zip, because the digest covers the archive as it is
                // served and not the model inside.
                entry["sha256"] =
                    hash::sha256_hex(testing_support::read_file(service_.server.file(zip)));
                if (!model.empty()) routes["/" + spec.file] = {{"file", zip}, {"delay", delay}};
                // Kept even when no file is served, so that a test can count the requests made for
                // the mask.
                mask_route_ = "/" + spec.file;
            }
            resources.push_back(entry);
        }
        routes["/manifest.json"] = {{"body", nlohmann::json{{"resources", resources}}.dump()}};
        service_.server.set_routes(routes);
    }

    // Answers only when the install has ended, so a test that wants to look at it half-way must
    // call this from another thread.
    server::Response install(Store& store, bool token = true) {
        return store.post("/share/subject-mask/install", "", false, token);
    }
    nlohmann::json caps(Store& store) {
        return body_of(store.get("/share/capabilities"))["subjectMask"];
    }

    // Members are built in the order they are declared, so test_home() has run before the service
    // environment below is set up.
    bool home_ready_ = !server_tests::test_home().empty();
    testing_support::ServiceEnv service_;
    std::string mask_route_;
};

TEST_F(MaskInstall, DownloadsOnceAndRefusesASecondInstallMeanwhile) {
    Store store([](db::Connection&) {});
    // Compared as text, which works because the keys come out sorted. The size is known before
    // anything is downloaded, while the total stays 0 as long as no install runs.
    EXPECT_EQ(caps(store).dump(), R"({"error":null,"installing":false,"ready":false,"received":0,)"
                                  R"("sizeBytes":165114970,"total":0})");

    // The delay of one second keeps the first install open long enough for the checks below to see
    // it running.
    serve(mask_, 1.0);
    const std::string line = "[share] subject mask installed";
    // The log may already hold the same line from an earlier install, so the checks count from
    // here and do not expect a fixed number.
    const auto before = server_tests::count_of(server_tests::log_text(), line);
    server::Response first;
    std::thread installer([&] { first = install(store); });
    // Waits for the total as well as the flag, so the download itself is known to be under way
    // before the second install is tried.
    ASSERT_TRUE(testing_support::wait_until([&] {
        const auto now = caps(store);
        return now["installing"] == true && now["total"] == 165114970;
    }));
    // Sent while the first install is still held up by the delay. It is refused at once and does
    // not wait its turn.
    const auto second = install(store);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, R"({"error":"already_installing"})");
    // `first` is written by the other thread and may be read only after this.
    installer.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, R"({"ok":true})");
    // Once the install is over, the received and total bytes are back at 0, and `ready` is what
    // tells that it worked.
    EXPECT_EQ(caps(store).dump(), R"({"error":null,"installing":false,"ready":true,"received":0,)"
                                  R"("sizeBytes":165114970,"total":0})");
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), before + 1);

    // Present already: no download, the load probe only.
    server::OWN_MASKER.set(nullptr);
    // The masker was dropped just before, so the one found afterwards must have been loaded by
    // this call.
    const auto again = install(store);
    EXPECT_EQ(again.body, R"({"ok":true})");
    EXPECT_NE(server::OWN_MASKER.get(), nullptr);
    // One request over both installs: the second found the file in place and did not fetch it
    // again.
    EXPECT_EQ(service_.server.requests_to(mask_route_), 1u);
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), before + 2);
}

TEST_F(MaskInstall, FailuresAndTheToken) {
    Store store([](db::Connection&) {});
    const auto refused = install(store, false);
    EXPECT_EQ(refused.status, 401);
    // The refusal comes before any state changes, so a request without the token cannot block a
    // later install.
    EXPECT_FALSE(server::INSTALLING.load());

    // The focus add-on downloading the same model is not this install's progress.
    {
        // Holds the download job until the end of the block, as another feature would while it
        // fetches the same file.
        auto claim = server::begin_job();
        ASSERT_TRUE(claim);
        server::with_progress([](server::DownloadProgress& p) {
            p.files = {{"focus-mask-onnx", "AdvancedFocus", 10, 165114970, "downloading", {}}};
            p.overall_received = 10;
            p.overall_total = 165114970;
        });
        // The shared progress says 10 of 165,114,970 bytes, yet the answer reports 0 of 0:
        // progress counts here only while this install itself is running.
        const auto other = caps(store);
        EXPECT_EQ(other["installing"], false);
        EXPECT_EQ(other["received"], 0);
        EXPECT_EQ(other["total"], 0);
    }

    // The mask is missing on the service: the download's own failure, kept for the page.
    serve({});
    // The manifest is served but the mask's file is not, so the failure comes from the service and
    // is passed on as a 502.
    const auto failed = install(store);
    EXPECT_EQ(failed.status, 502);
    const auto error = body_of(failed)["error"];
    ASSERT_TRUE(error.is_string());
    EXPECT_NE(error.get<std::string>().find("404"), std::string::npos) << error;
    auto now = caps(store);
    // The page gets the very text the install answered with, so the reason is still there after
    // the request is over.
    EXPECT_EQ(now["error"], error);
    EXPECT_EQ(now["installing"], false);
    EXPECT_EQ(now["ready"], false);

    // A file that is there but does not load.
    fs::create_directories(service_.models() / "6c4f0d.mlmodelc");
    // An empty folder with a known model name counts as present, so nothing is downloaded and the
    // load fails: 500 and not 502.
    const auto unloadable = install(store);
    EXPECT_EQ(unloadable.status, 500);
    const auto load_error = body_of(unloadable)["error"];
    ASSERT_TRUE(load_error.is_string());
    EXPECT_TRUE(load_error.get<std::string>().starts_with("load: ")) << load_error;
    // The load error has replaced the download error from before; the latest failure is the one
    // kept.
    EXPECT_EQ(caps(store)["error"], load_error);
}

} // namespace share_subject_test
