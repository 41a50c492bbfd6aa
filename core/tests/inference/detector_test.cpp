// The detector end to end on generated stand-in models: detections, contract errors, packs,
// forced failures, counters and the batch summary line; and the JPEG helpers.
#include "core/inference/detector.hpp"

#include "core/crypto/model_pack.hpp"
#include "core/inference/jpeg.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/pinned_child.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

using model_fixtures::ScopedEnv;
using model_fixtures::uniform_rgba;
using testing_support::TempDir;

// The suite's tests share one temporary folder and one generated model, made once before the first
// test because generation runs an external script. The JSON that script prints holds the expected
// detections for that model, so the tests compare the detector with the generator's own
// prediction. Loaded detectors are not shared: tests load their own from the path. Both statics
// are raw pointers, so their lifetime ends in the suite's teardown and not at process exit.
class DetectorModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        auto printed = model_fixtures::make_model("detector", model_path());
        // On failure this returns before expected_ is set. It then stays null, which the delete in
        // the teardown accepts.
        ASSERT_TRUE(printed);
        expected_ = new nlohmann::json(*printed);
    }
    static void TearDownTestSuite() {
        delete expected_;
        delete dir_;
    }
    static std::filesystem::path model_path() { return *dir_ / "detector.onnx"; }
    static TempDir* dir_;
    static nlohmann::json* expected_;
};
TempDir* DetectorModel::dir_ = nullptr;
nlohmann::json* DetectorModel::expected_ = nullptr;

void expect_same(const std::vector<inference::Detection>& got, const nlohmann::json& want,
                 const std::string& what) {
    // The sizes must match before the loop indexes want by got's positions. This assertion leaves
    // only this helper, so the calling test goes on with its next case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].class_index, want[i]["classIndex"].get<unsigned>()) << what;
        EXPECT_EQ(got[i].class_name, want[i]["className"].get<std::string>()) << what;
        // The runtime sums 331,776 values for the mean colour: its rounding differs from numpy's.
        EXPECT_NEAR(got[i].confidence, want[i]["confidence"].get<float>(), 1e-3) << what;
        for (const char* k : {"x1", "y1", "x2", "y2"}) {
            // The key's two characters pick the field: the first chooses the axis, the second the
            // corner. "y2" fails both tests for 'x' and '1' and so reads got[i].y2.
            const float v = k[0] == 'x' ? (k[1] == '1' ? got[i].x1 : got[i].x2)
                                        : (k[1] == '1' ? got[i].y1 : got[i].y2);
            EXPECT_NEAR(v, want[i][k].get<float>(), 1e-5) << what << " " << k;
        }
    }
}

TEST_F(DetectorModel, DetectsWhatTheDecodingRulesPredict) {
    // The second argument asks for acceleration; false keeps the session on the CPU, which the
    // accelerator lookup by label then has to report.
    auto detector = inference::load_rtdetr_from_file(model_path(), false);
    ASSERT_TRUE(detector) << detector.error().message;
    EXPECT_EQ(inference::accelerator("RTDETR"), "CPU");
    // Guards against an empty pass: if the generator predicted no detections for any colour, every
    // comparison would hold without a single box being decoded.
    bool some_found = false;
    for (const auto& c : (*expected_)["cases"]) {
        const auto rgb = c["rgb"].get<std::vector<int>>();
        const auto pixels =
            uniform_rgba(64, 48, std::uint8_t(rgb[0]), std::uint8_t(rgb[1]), std::uint8_t(rgb[2]));
        auto got = inference::run_rtdetr_sync(*detector, pixels, 64, 48);
        ASSERT_TRUE(got) << got.error().message;
        expect_same(*got, c["detections"], c["rgb"].dump());
        some_found = some_found || !got->empty();
    }
    EXPECT_TRUE(some_found);
}

TEST_F(DetectorModel, MalformedOutputsFailWithContractMessages) {
    struct Case {
        const char* kind;
        const char* message;
    };
    // The numbers follow from 300 queries. With 8 logits each, 2400 would fit, and 2404 leaves a
    // remainder of 4. With 4 coordinates each, 1200 is expected, and 1196 is one box short.
    static const Case cases[] = {
        {"detector_bad_labels", "class-logit tensor has 2404 values, not a multiple of 8 — outputs "
                                "swapped or the model contract changed"},
        {"detector_bad_boxes",
         "box tensor has 1196 values, expected 1200 for 300 queries — outputs "
         "swapped or the model contract changed"},
    };
    // The counters outlive a single detector and other tests in the process may have raised them,
    // so only the difference across this test means anything.
    const auto before = inference::detector_runtime_stats().images_seen;
    for (const auto& c : cases) {
        const auto path = *dir_ / (std::string(c.kind) + ".onnx");
        ASSERT_TRUE(model_fixtures::make_model(c.kind, path));
        auto detector = inference::load_rtdetr_from_file_labeled(path, false, "TEST_BAD_DETR");
        // Loading must succeed even for these models: the tensor sizes are checked when a run's
        // output is decoded, so the error belongs to the run below.
        ASSERT_TRUE(detector) << detector.error().message;
        const auto pixels = uniform_rgba(8, 8, 100, 150, 200);
        auto got = inference::run_rtdetr_sync(*detector, pixels, 8, 8);
        ASSERT_FALSE(got) << c.kind;
        EXPECT_EQ(got.error().message, c.message);
    }
    EXPECT_EQ(inference::detector_runtime_stats().images_seen, before)
        << "a failed run counts nothing";
}

TEST_F(DetectorModel, ModelPackDetectsLikeThePlainModel) {
    // The fixed seed gives the same key on every run, since the standard defines this generator's
    // sequence. The cast below keeps the low 8 bits of each value.
    std::mt19937 rng(42);
    crypto::ModelKey key;
    for (auto& b : key)
        b = std::uint8_t(rng());
    const std::string plain = testing_support::read_file(model_path());
    auto pack = crypto::encrypt(
        key, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    ASSERT_TRUE(pack);
    // The load must treat the file as a model pack under this upper-case extension too, as the
    // error messages checked below show.
    const auto pack_path = *dir_ / "detector.PAK";
    testing_support::write_file(pack_path, std::string(pack->begin(), pack->end()));

    // Both sources of a key have to be empty for the keyless case: the installed key is cleared
    // here, and the environment variable is unset on the next line, so a developer's own setting
    // cannot make the load succeed.
    crypto::install_model_key(std::nullopt);
    ScopedEnv no_env_key("WRENLO_PACK_KEY", nullptr);
    auto keyless = inference::load_rtdetr_from_file(pack_path, false);
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error().message, "no model key for model pack " + pack_path.string());

    crypto::install_model_key(key);
    auto from_pack = inference::load_rtdetr_from_file(pack_path, false);
    // The installed key is process-wide state. Clearing it before the assertion means a failed
    // load cannot leave it behind for later tests, and the run below shows that a loaded detector
    // no longer needs it.
    crypto::install_model_key(std::nullopt);
    ASSERT_TRUE(from_pack) << from_pack.error().message;
    auto from_plain = inference::load_rtdetr_from_file(model_path(), false);
    ASSERT_TRUE(from_plain);
    const auto pixels = uniform_rgba(32, 32, 40, 200, 60);
    auto a = inference::run_rtdetr_sync(*from_pack, pixels, 32, 32);
    auto b = inference::run_rtdetr_sync(*from_plain, pixels, 32, 32);
    ASSERT_TRUE(a && b);
    // Without this check, two empty results would pass the equality below and prove nothing about
    // the pack.
    EXPECT_FALSE(a->empty());
    // Exact equality is fair here, unlike the tolerances in expect_same: both results come from
    // the same runtime, model bytes and pixels.
    EXPECT_EQ(*a, *b);

    // A wrong key names both possible causes.
    crypto::ModelKey wrong = key;
    // One flipped bit is enough. AES-GCM authenticates the data, so a wrong key gives an error
    // instead of garbage bytes that would reach the model parser.
    wrong[0] ^= 1;
    crypto::install_model_key(wrong);
    auto bad = inference::load_rtdetr_from_file(pack_path, false);
    crypto::install_model_key(std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(
        bad.error().message.starts_with("decrypt model pack " + pack_path.string() +
                                        " (wrong key, or truncated download?): AES-GCM decrypt: "))
        << bad.error().message;
}

TEST_F(DetectorModel, LoadFailures) {
    {
        // The variable is read at load time, so the block scope matters: the destructor unsets it
        // before the next block sets a different value.
        ScopedEnv forced("WRENLO_FORCE_DML_COMMIT_FAIL", "1");
        auto accelerated = inference::load_rtdetr_from_file(model_path(), true);
        ASSERT_FALSE(accelerated);
        // The message speaks of bytes although a path was given. Failures in creating the session
        // carry this prefix, while a file that cannot be read has the "load detector model: "
        // prefix checked further down.
        EXPECT_EQ(accelerated.error().message, "load detector from bytes: simulated accelerated "
                                               "commit failure (WRENLO_FORCE_DML_COMMIT_FAIL)");
        EXPECT_TRUE(inference::load_rtdetr_from_file(model_path(), false)) << "CPU loads ignore it";
    }
    {
        // A value of "0" counts as not forced, so being set is not enough to trigger the failure.
        ScopedEnv zero("WRENLO_FORCE_DML_COMMIT_FAIL", "0");
        EXPECT_TRUE(inference::load_rtdetr_from_file(model_path(), true));
    }
    auto missing = inference::load_rtdetr_from_file(*dir_ / "none.onnx", false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("load detector model: "))
        << missing.error().message;

    // Three bytes cannot be an ONNX model. Only the prefix is compared, as the rest of the text is
    // the loader's detail.
    auto garbage = inference::load_rtdetr_from_bytes({1, 2, 3}, false);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message.starts_with("load detector from bytes: "))
        << garbage.error().message;
}

std::size_t threads_of_this_process() {
    std::size_t n = 0;
    // Linux lists one directory per live thread of the process here, the main thread included. The
    // entry itself is not needed, only the count.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Under `taskset` the session gets half the processors it may run on, not half the machine's:
// the runtime starts one thread fewer than its intra-op count (the caller's thread is one).
TEST_F(DetectorModel, SessionThreadsFollowTheAffinityMask) {
    struct Case {
        unsigned cores;
        const char* seen;
    };
    // With 6 processors the half is 3. With 2 the half would be 1, yet 2 is expected, so small
    // masks do not go down to a single thread.
    static const Case cases[] = {{2, "intra-op threads 2"}, {6, "intra-op threads 3"}};
    for (const auto& c : cases) {
        const auto seen = testing_support::text_from_pinned_child(c.cores, [] {
            // The process's first session also starts one thread of the runtime's own.
            auto first = inference::load_rtdetr_from_file(model_path(), false);
            // The child can only hand back text, so a failed load returns its error message, which
            // then shows up in the parent as a mismatch with c.seen.
            if (!first) return first.error().message;
            // Counted after the first load, so the runtime's one-time thread is already in the
            // baseline. The first session stays alive too, which keeps its threads on both sides
            // of the subtraction.
            const std::size_t before = threads_of_this_process();
            auto detector = inference::load_rtdetr_from_file(model_path(), false);
            if (!detector) return detector.error().message;
            // The added 1 stands for the calling thread, which works in the pool but is not
            // started by it: two new threads mean an intra-op count of 3.
            return "intra-op threads " + std::to_string(threads_of_this_process() - before + 1);
        });
        if (!seen) continue; // this machine lets us use fewer processors
        EXPECT_EQ(*seen, c.seen) << c.cores << " cores";
    }
}

TEST_F(DetectorModel, CountersAndBatchSummary) {
    auto detector = inference::load_rtdetr_from_file(model_path(), false);
    ASSERT_TRUE(detector);
    // Taking the summary also resets it. This first call drops photos counted by earlier tests in
    // the process, so the second must find nothing.
    inference::take_detector_segment_summary();
    EXPECT_EQ(inference::take_detector_segment_summary(), std::nullopt)
        << "no photo since the last";

    const auto before = inference::detector_runtime_stats();
    // Three colours with an animal at 0.5 or more, and one (near black) without.
    const std::uint8_t colours[][3] = {{230, 40, 40}, {40, 200, 60}, {30, 60, 220}, {10, 10, 10}};
    for (const auto& c : colours) {
        const auto pixels = uniform_rgba(16, 16, c[0], c[1], c[2]);
        ASSERT_TRUE(inference::run_rtdetr_sync(*detector, pixels, 16, 16));
    }
    const auto probe_pixels = uniform_rgba(16, 16, 10, 10, 10);
    // The probe uses the dark colour that yields no animal, so counting it by mistake would show
    // in both checks below, as 5 images seen and 2 without a detection.
    ASSERT_TRUE(inference::run_rtdetr_probe(*detector, probe_pixels, 16, 16));

    const auto after = inference::detector_runtime_stats();
    EXPECT_EQ(after.images_seen, before.images_seen + 4);
    EXPECT_EQ(after.images_no_detection, before.images_no_detection + 1);
    ASSERT_TRUE(after.max_raw_score_recent);
    EXPECT_EQ(after.recent_window, 200u);

    auto line = inference::take_detector_segment_summary();
    // The segment covers the four runs since it was last emptied, again without the probe: 1 of 4
    // is the 25 % in the line.
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("[detector] batch summary: 4 photo(s), 1 without an animal ≥ 0.5"
                                  "          (25 %), best raw score "))
        << *line;
    EXPECT_TRUE(line->ends_with(", on CPU")) << *line;
    EXPECT_EQ(inference::take_detector_segment_summary(), std::nullopt);

    const auto json = inference::to_json(after);
    // This checks the order of the keys as well as their presence: begin() is the first key as it
    // would be written out.
    EXPECT_EQ(json.begin().key(), "imagesSeen");
    EXPECT_EQ(json["recentWindow"], 200);
}

TEST(DetectorJpeg, DecodeEncodeAndFallback) {
    const std::uint32_t w = 40, h = 24;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 120;
        rgb[i + 2] = 40;
    }
    auto jpeg = inference::encode_jpeg_rgb(rgb, w, h, 90);
    ASSERT_TRUE(jpeg);
    auto decoded = inference::decode_jpeg_bytes(*jpeg);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    ASSERT_EQ(decoded->pixels.size(), std::size_t(w) * h * 4);
    // JPEG is lossy, so colours may move by a few steps. Alpha is not stored in the file but
    // filled in by the decoder, and must be exactly 255.
    EXPECT_NEAR(decoded->pixels[0], 200, 4);
    EXPECT_NEAR(decoded->pixels[1], 120, 4);
    EXPECT_EQ(decoded->pixels[3], 255);
    // One row more needs 40 x 25 x 3 = 3000 bytes, but the buffer holds 2880. The encoder must
    // refuse instead of reading past the end.
    EXPECT_EQ(inference::encode_jpeg_rgb(rgb, w, h + 1, 90), std::nullopt) << "short buffer";

    // Other formats go to the general decoder.
    TempDir dir;
    for (const char* ext : {"png", "tiff", "webp"}) {
        const auto path = dir / (std::string("tiny.") + ext);
        // Pillow writes the files. The lossless option matters for WebP, which is lossy by default
        // and could shift the colour that is compared exactly below.
        auto gen = testing_support::run_command(
            testing_support::python() +
            " -c \"from PIL import Image; Image.new('RGB', (3, 2), (10, 20, 30)).save('" +
            path.string() + "', lossless=True)\"");
        ASSERT_EQ(gen.exit_code, 0) << ext;
        const std::string bytes = testing_support::read_file(path);
        auto image = inference::decode_jpeg_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(image) << ext << ": " << image.error().message;
        EXPECT_EQ(image->width, 3u) << ext;
        EXPECT_EQ(image->height, 2u) << ext;
        // The last four bytes are the bottom right pixel, so a decoder that stopped early or mixed
        // up the row length would be noticed. The source is RGB, so alpha must come out as 255.
        EXPECT_EQ((std::vector<std::uint8_t>(image->pixels.end() - 4, image->pixels.end())),
                  (std::vector<std::uint8_t>{10, 20, 30, 255}))
            << ext;
    }

    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n',
                                            ' ', 'i', 'm', 'a', 'g', 'e'};
    // These bytes are no known image, so the general decoder fails as well, and the error still
    // carries the JPEG prefix.
    auto bad = inference::decode_jpeg_bytes(junk);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("JPEG decode: ")) << bad.error().message;
}

} // namespace
