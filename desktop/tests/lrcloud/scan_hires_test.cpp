// The larger rendition of a cloud photo on its way through ingest: a scan whose detector finds a
// small animal on the analysis rendition classifies the species on the "2048" one.
#include "core/inference/detector.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/lrcloud/scan_bed.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace lrcloud_scan_hires_test {

using namespace lrcloud_tests;
using json = nlohmann::json;

// The start of each rendition's address; the asset id and the size are appended to it.
const std::string RENDITIONS = "/v2/catalogs/c/assets/";

TEST(LrCloudScanHires, ASmallAnimalIsClassifiedOnTheLargerRendition) {
    ScanBed bed;
    // The detector and the species engine must both be in place before the scan: the boxes decide
    // whether the larger rendition is fetched, and the engine classifies the crops.
    auto detector = inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    bed.link.app().detector.set(*detector);
    testing_support::TempDir models;
    species_engine_fixture::install_engine(bed.link.app(), models.path(), {0.9f, 0.8f, 0.7f});
    // a1 has a "2048" rendition, a2 and a3 none.
    std::ofstream(bed.link.cloud.server.file("big.jpg"), std::ios::binary)
        << ingest_fixture::jpeg_of(2048, 1365);
    bed.routes[RENDITIONS + "a1/renditions/2048"] = {{"status", 200}, {"file", "big.jpg"}};
    bed.serve();
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // The observer may be called from the scan's workers, hence the lock. It refers to locals of
    // this test, so it is removed right after the scan.
    server::set_perf_line_observer([&](std::string_view line) {
        std::lock_guard lock(lines_mutex);
        if (line.starts_with("stage=lrcloud_hires ")) lines.emplace_back(line);
    });
    bed.scan();
    server::set_perf_line_observer({});

    // A missing larger rendition costs nothing: a2 and a3 are stored as well.
    EXPECT_EQ(bed.photos(), json({{"lc:a1"}, {"lc:a2"}, {"lc:a3"}}));
    EXPECT_EQ(bed.link.cloud.requests_to(RENDITIONS + "a1/renditions/2048").size(), 1u);
    EXPECT_EQ(bed.link.cloud.requests_to(RENDITIONS + "a2/renditions/2048").size(), 1u)
        << "asked for, answered not found";
    // Three photos asked for the larger rendition, but the line is written only for the one that
    // got it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ms="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" bytes="), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" lr_id=lc:a1")) << lines[0];

    // The same boxes were cropped from a larger frame for a1 than for the others.
    const json crops = bed.link.sql(
        "SELECT i.lr_id, d.crop_long_px FROM detections d JOIN images i ON i.id = d.image_id "
        "WHERE d.crop_long_px IS NOT NULL ORDER BY d.bbox_x, i.lr_id");
    // Without this check an empty result would let the loop below pass without comparing anything.
    ASSERT_FALSE(crops.empty());
    ASSERT_EQ(crops.size() % 3, 0u) << crops.dump();
    // All three photos share the same 1280 picture and so the same boxes. Sorted by box and then
    // by id, each group of three rows is one box in a1, a2 and a3. A box 128 pixels wide at 1280
    // measures about 205 at 2048, so a1's crop must be the larger, while a2 and a3 fall back to
    // the same frame and agree.
    for (std::size_t box = 0; box < crops.size(); box += 3) {
        EXPECT_EQ(crops[box][0], "lc:a1") << crops.dump();
        EXPECT_GT(crops[box][1].get<int>(), crops[box + 1][1].get<int>()) << crops.dump();
        EXPECT_EQ(crops[box + 1][1], crops[box + 2][1]) << crops.dump();
    }
    EXPECT_NE(bed.link.sql("SELECT candidates FROM detections d JOIN images i ON i.id = "
                           "d.image_id WHERE i.lr_id = 'lc:a1' AND d.crop_long_px IS NOT NULL "
                           "LIMIT 1")[0][0]
                  .get<std::string>()
                  .find("Parus major"),
              std::string::npos);
}

} // namespace lrcloud_scan_hires_test
