// The analysis dump: which pictures are written, the CSV row read back by Python's csv module,
// the journey text, and the choice of the detection the species encoder sees.
#include "desktop/ingest/analysis_dump.hpp"

#include "core/tests/support/test_support.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Corners are fractions of the frame, so on the 40×30 frame used here the default box runs from
// pixel 4,3 to 20,15. Tests that care only about class and confidence leave them out.
inference::Detection box(std::string name, float conf, float x1 = 0.1f, float y1 = 0.1f,
                         float x2 = 0.5f, float y2 = 0.5f) {
    inference::Detection d;
    d.class_name = std::move(name);
    d.confidence = conf;
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    return d;
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
    const auto bytes = testing_support::read_file(path);
    // The signature, the first chunk's length and type, and the two sizes take 8 + 4 + 4 + 4 + 4 =
    // 24 bytes. A shorter file gives 0×0, which fails the size checks instead of reading past the
    // end.
    if (bytes.size() < 24) return {0, 0};
    // PNG stores numbers with the high byte first. The step through uint8_t keeps a byte of 0x80
    // or more from being sign-extended where char is signed, which would set the higher bits of
    // the result.
    const auto be = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
               (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
    };
    return {be(16), be(20)};
}

// A directory is listed in no fixed order, so the names are sorted before a test compares them
// with a literal list.
std::vector<std::string> pngs(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The CSV's rows as Python's csv module reads them: one line per row, fields joined by "|".
std::string python_rows(const fs::path& csv) {
    // The script lands in the dump folder itself; pngs() passes it over because of its extension.
    // It prints the field count of the full row but joins just the first 15 fields, which leaves
    // the long journey text, the 16th, to be checked apart.
    const auto script = csv.parent_path() / "read.py";
    testing_support::write_file(script, "import csv,sys\n"
                                        "for row in csv.reader(open(sys.argv[1], newline='')):\n"
                                        "    print(len(row), '|'.join(row[:15]))\n");
    return testing_support::run_command(testing_support::python() + " " + script.string() + " " +
                                        csv.string())
        .out;
}

// A flat 40×30 picture at four bytes per pixel (4,800 bytes) and the dump made from it. The dump's
// pixels are a view into this buffer, so the Frame must outlive each dump it hands out.
struct Frame {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(40 * 30 * 4, 128);
    server::AnalysisDump dump(std::vector<inference::Detection> detections) const {
        server::AnalysisDump d;
        d.tag = "source";
        // The slash must not reach a file name: the pictures carry ph_1, while the CSV row keeps
        // ph/1.
        d.id = "ph/1";
        // A comma and quotes in the name force the CSV writer to quote the field and double the
        // quotes inside it.
        d.file_path = fs::path("/photos/a,\"b\".jpg");
        d.how = "master";
        d.source_path = "/photos/a,b.jpg";
        d.level = 1024;
        d.orientation = "AB";
        d.pixels = pixels;
        d.width = 40;
        d.height = 30;
        d.detections = std::move(detections);
        d.keep_threshold = 0.5f;
        return d;
    }
};

TEST(AnalysisDump, PicturesAndRows) {
    TempDir dir;
    const Frame frame;
    // The boxes come out of confidence order, and "x y" at 0.15 gets no crop. So reptiles, fourth
    // in the input, is written as det2. At 0.3 it is below the keep threshold of 0.5 and still
    // gets its picture.
    server::diag_dump_analysis(dir.path(), frame.dump({box("birds", 0.9f), box("mammals", 0.5f),
                                                       box("x y", 0.15f), box("reptiles", 0.3f)}));
    EXPECT_EQ(pngs(dir.path()),
              (std::vector<std::string>{"source_bioclip_ph_1_det0_birds.png",
                                        "source_bioclip_ph_1_det1_mammals.png",
                                        "source_bioclip_ph_1_det2_reptiles.png",
                                        "source_frame_ph_1.png", "source_rtdetr_ph_1.png"}));
    EXPECT_EQ(png_size(dir.path() / "source_frame_ph_1.png"), std::pair(40u, 30u));
    // The detector picture is 576×576 and a crop 224×224 whatever the frame's shape; the frame
    // picture alone keeps 40×30.
    EXPECT_EQ(png_size(dir.path() / "source_rtdetr_ph_1.png"), std::pair(576u, 576u));
    EXPECT_EQ(png_size(dir.path() / "source_bioclip_ph_1_det0_birds.png"), std::pair(224u, 224u));

    // No pixels at all: no pictures, the skip sentence alone.
    auto skipped = frame.dump({});
    skipped.tag = "direct";
    skipped.how = "skip_no_pixels";
    skipped.width = 0;
    skipped.height = 0;
    skipped.pixels = {};
    // Without a file path the filename column falls back to the id, which is why ph/1 stands twice
    // in the second row below.
    skipped.file_path.reset();
    server::diag_dump_analysis(dir.path(), skipped);
    // The folder is shared with the first dump, so its five pictures remain and an unchanged count
    // shows that the second dump added none.
    EXPECT_EQ(pngs(dir.path()).size(), 5u);

    const auto csv = dir.path() / "analysis_diag.csv";
    const auto text = testing_support::read_file(csv);
    EXPECT_TRUE(text.starts_with("tag,id_global,filename,source,src_path,preview_edge,orient,"
                                 "frame_w,frame_h,n_boxes,top_class,top_conf,top_cosine,"
                                 "all_confs,frame_png,journey\n"));
    // Two dumps went to the same CSV: the second appends its row and must not repeat the header.
    EXPECT_EQ(server_tests::count_of(text, "tag,id_global"), 1u);
    EXPECT_NE(text.find(R"("a,""b"".jpg")"), std::string::npos);
    // The box count and the confidence list cover the 0.15 box too, strongest first, although it
    // has no crop. The cosine is empty in both rows because no best species was set, and the row
    // without boxes has an empty class and 0.0000.
    EXPECT_EQ(python_rows(csv),
              "16 tag|id_global|filename|source|src_path|preview_edge|orient|frame_w|frame_h|"
              "n_boxes|top_class|top_conf|top_cosine|all_confs|frame_png\n"
              "16 source|ph/1|a,\"b\".jpg|master|/photos/a,b.jpg|1024|AB|40|30|4|birds|0.9000||"
              "0.9000;0.5000;0.3000;0.1500|source_frame_ph_1.png\n"
              "16 direct|ph/1|ph/1|skip_no_pixels|/photos/a,b.jpg|1024|AB|0|0|0||0.0000|||\n");
    // The sentence holds commas, so the field is quoted in the raw file.
    EXPECT_TRUE(text.ends_with(",\"No rendered preview, original file, or in-catalog thumbnail "
                               "was available on this machine, so the photo was skipped "
                               "entirely and never analysed \u2014 it does NOT show up in "
                               "Wrenlo.\"\n"));
}

TEST(AnalysisDump, CropLimits) {
    struct Case {
        std::vector<inference::Detection> detections;
        std::size_t crops;
    };
    // Confidences run from 0.30 to 0.65 in steps of 0.05. Each is high enough for a crop, since
    // 0.3 got one in the test above, so the six expected here come from the limit on their number.
    std::vector<inference::Detection> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back(box("birds", 0.3f + 0.05f * float(i)));
    const Case cases[] = {
        {eight, 6},
        // A box with x1 = x2 still gives a one-pixel-wide crop.
        {{box("birds", 0.9f, 0.5f, 0.2f, 0.5f, 0.6f)}, 1},
        // A box starting on the right border has no pixels.
        {{box("birds", 0.9f, 1.0f, 0.2f, 1.0f, 0.6f)}, 0},
        // Too short a buffer: no pictures at all (the row is still written).
        {{box("birds", 0.9f)}, 0},
    };
    const Frame frame;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TempDir dir;
        auto dump = frame.dump(cases[i].detections);
        // The case is picked by its position in the array: a new case put before it would move the
        // short buffer to the wrong one. 100 bytes stand in for the 4,800 that 40×30 needs.
        if (i == 3) dump.pixels = std::span(frame.pixels).first(100);
        server::diag_dump_analysis(dir.path(), dump);
        std::size_t crops = 0;
        for (const auto& name : pngs(dir.path())) {
            crops += name.find("_bioclip_") != std::string::npos;
            if (name.find("_bioclip_") != std::string::npos) {
                // Holds for the one-pixel-wide crop as well: it is still brought to the full size.
                EXPECT_EQ(png_size(dir.path() / name), std::pair(224u, 224u));
            }
        }
        // On a 40-pixel-wide frame x = 1.0 is column 40, one past the last column, 39, hence no
        // crop. x1 = x2 = 0.5 falls on column 20, which exists, so that box widens to one pixel.
        EXPECT_EQ(crops, cases[i].crops) << i;
        EXPECT_TRUE(fs::exists(dir.path() / "analysis_diag.csv")) << i;
    }
}

TEST(AnalysisDump, Journey) {
    const Frame frame;
    struct Case {
        std::string tag;
        std::string how;
        std::vector<inference::Detection> detections;
        float threshold;
        // Read when a box passes the threshold: empty gives the "DELETED" ending, a name with its
        // cosine the "SHOWS UP" one.
        std::optional<std::pair<std::string, float>> species;
        std::string journey;
    };
    // The opening depends on how the pixels were obtained: the "master" cases share this one, and
    // the "plugin" case has its own without path or level.
    const std::string read =
        "Wrenlo read the original photo file on disk (RAW embedded JPEG / decode) \u2014 no "
        "Lightroom export, read straight from disk (/photos/a,b.jpg, level 1024px) \u2192 "
        "analysis frame 40\u00d730px. ";
    // Left out of the case without boxes, where another sentence about the detector takes its
    // place.
    const std::string ran = "The animal detector (RT-DETR) ran on a 576\u00d7576 version: ";
    const Case cases[] = {
        {"source",
         "master",
         {},
         0.5f,
         std::nullopt,
         read + "The animal detector (RT-DETR) found no boxes at all \u2192 the photo does NOT "
                "show up in Wrenlo."},
        {"source",
         "master",
         {box("birds", 0.4f)},
         0.45f,
         std::nullopt,
         read + ran +
             "strongest box 'birds' at 40% confidence \u2014 BELOW the 45% keep-threshold, so it "
             "is dropped. No animal box survives, so the photo does NOT show up in Wrenlo (the "
             "species model never runs)."},
        {"source",
         "master",
         {box("birds", 0.8f)},
         0.5f,
         std::nullopt,
         read + ran +
             "strongest box 'birds' at 80% confidence (\u2265 50% keep-threshold) \u2192 kept. "
             "The species model (BioCLIP) then encoded a 224\u00d7224 crop, but no species "
             "scored above the 0.50 similarity gate \u2192 the detection is DELETED (no "
             "species). The photo does NOT show up in Wrenlo."},
        {"plugin",
         "plugin",
         {box("birds", 0.8f)},
         0.5f,
         std::pair(std::string("Robin"), 0.6123f),
         "Lightroom EXPORTED a fresh ~800px JPEG thumbnail (from its own cached preview) and "
         "sent it to Wrenlo; analysis frame 40\u00d730px. " +
             ran +
             "strongest box 'birds' at 80% confidence (\u2265 50% keep-threshold) \u2192 kept. "
             "The species model (BioCLIP) then encoded a 224\u00d7224 crop: best match Robin at "
             "cosine 0.612 (\u2265 0.50 species-gate) \u2192 species accepted. The photo SHOWS "
             "UP in Wrenlo."},
    };
    for (const auto& c : cases) {
        auto dump = frame.dump(c.detections);
        dump.tag = c.tag;
        dump.how = c.how;
        dump.keep_threshold = c.threshold;
        dump.best_species = c.species;
        // The whole text is compared, rounding included: 0.45 reads 45% and a cosine of 0.6123
        // reads 0.612.
        EXPECT_EQ(server::diag_journey(dump), c.journey);
    }
}

TEST(AnalysisDump, TopDetectionForTheSpeciesEncoder) {
    struct Case {
        std::vector<float> confidences;
        float minimum;
        std::optional<std::size_t> chosen;
    };
    // The minimum itself passes, and of equal confidences the later wins: with 0.4, 0.7, 0.7 and a
    // minimum of 0.7 the answer is index 2. An empty list, or one wholly below the minimum, gives
    // nothing.
    static const Case cases[] = {
        {{0.4f, 0.7f, 0.7f}, 0.7f, 2},
        {{0.54f}, 0.55f, std::nullopt},
        {{}, 0.1f, std::nullopt},
        {{0.9f, 0.3f}, 0.5f, 0},
    };
    for (const auto& c : cases) {
        std::vector<inference::Detection> detections;
        for (float conf : c.confidences)
            detections.push_back(box("birds", conf));
        EXPECT_EQ(server::diag_top_detection(detections, c.minimum), c.chosen);
    }
    // No species encoder loaded: nothing.
    diagnostics_fixture::DiagRig rig;
    const Frame frame;
    // The box at 0.9 clears the 0.5 minimum, so the empty result comes from the missing encoder
    // and not from the choice of box.
    EXPECT_EQ(
        server::diag_bioclip_top(rig.state(), frame.pixels, 40, 30, {box("birds", 0.9f)}, 0.5f),
        std::nullopt);
}

TEST(AnalysisDump, FilePart) {
    // Slash, space and hyphen become underscores, as does the stray byte 0xff, which is not valid
    // UTF-8. The accented letter and the Arabic-Indic digit stay, so letters and digits are not
    // limited to ASCII.
    EXPECT_EQ(server::diag_file_part("ab/c d-\u00e9\u0661\xff"), "ab_c_d_\u00e9\u0661_");
}

} // namespace
