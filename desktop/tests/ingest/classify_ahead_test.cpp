// Encoder outcomes worked out on a photo's fresh boxes while its rows are stored: the species
// stage takes them for the boxes it selects from the stored rows, and stores exactly what its
// own encoder calls would have stored; outcomes for other pixels or another encoder are not
// taken.
#include "desktop/ingest/classify_ahead.hpp"

#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/classify_photo.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace classify_ahead_test {

using ingest_fixture::box;
using ingest_fixture::Store;
using ingest_fixture::work_for;

constexpr std::uint32_t kW = 640;
constexpr std::uint32_t kH = 480;

/// Boxes whose corners do not survive the stored form (x, y, width, height) as the same floats:
/// the stage's box is x1 + (x2 - x1), one float step away from x2.
std::vector<inference::Detection> awkward_boxes() {
    return {box(0.168309063f, 0.201140255f, 0.683921635f, 0.956981003f),
            box(0.0856728852f, 0.05f, 0.849942029f, 0.4f, 0.8f, "mammal"),
            box(0.6f, 0.6f, 0.7f, 0.7f, 0.2f)}; // under the detector threshold
}

/// A stored photo with `boxes` and an engine over it.
struct Photo {
    testing_support::TempDir dir;
    Store store;
    std::string lr_id = "photo-1";
    std::vector<inference::Detection> boxes = awkward_boxes();
    inference::RgbaImage pixels{kW, kH, ingest_fixture::rgba_of(kW, kH)};
    std::int64_t image_id = 0; ///< the stored row's, as the persist stage gives it

    explicit Photo(const std::vector<std::pair<std::string, std::string>>& settings = {})
        : store(settings) {
        std::optional<server::WrittenThumb> unused;
        image_id = server::persist_identify_work(store.state(), work_for(lr_id, kW, kH, boxes),
                                                 unused)
                       .value_or(0);
        EXPECT_NE(image_id, 0);
        species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});
    }

    server::ClassifiedAhead ahead() {
        auto started = server::start_classify_ahead(store.state(), pixels, boxes);
        EXPECT_TRUE(started.valid());
        return started.valid() ? started.get() : server::ClassifiedAhead{};
    }

    server::PhotoClassification classify(server::ClassifiedAhead* ahead = nullptr) {
        return server::classify_image_rgba(store.state(), lr_id, pixels.pixels, kW, kH,
                                           std::nullopt, 0.0, std::nullopt, ahead);
    }

    /// What the stage stored of the boxes and their embeddings, as text.
    std::string stored() const {
        auto rows = store.sql(
            "SELECT bbox_x, COALESCE(candidates, '?'), COALESCE(CAST(crop_long_px AS VARCHAR), '?'), "
            "COALESCE(CAST(crop_sharpness AS VARCHAR), '?'), COALESCE(CAST(low_quality AS "
            "VARCHAR), '?'), COALESCE(CAST(low_quality_gated AS VARCHAR), '?'), "
            "COALESCE(CAST(bioclip_attempts AS VARCHAR), '0'), (SELECT COUNT(*) FROM "
            "detection_embeddings e WHERE e.detection_id = d.id) FROM detections d ORDER BY bbox_x");
        std::string out;
        for (std::size_t r = 0; r < rows.row_count(); ++r) {
            for (std::size_t c = 0; c < 8; ++c)
                out += (c == 0 ? std::to_string(rows.get_double(r, 0).value_or(-1))
                        : c == 7 ? std::to_string(rows.get_int64(r, 7).value_or(-1))
                                 : rows.get_text(r, c).value_or("?")) +
                       " ";
            out += "\n";
        }
        return out;
    }
};

/// Classifies with the breaker open: any encoder call the stage makes then fails at once and
/// says so on stderr, which is returned.
std::string classify_with_encoder_off(Photo& photo, server::ClassifiedAhead* ahead,
                                      server::PhotoClassification expected) {
    server::CLASSIFY_BREAKER_OPEN = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(photo.classify(ahead), expected);
    const std::string err = testing::internal::GetCapturedStderr();
    server::CLASSIFY_BREAKER_OPEN = false;
    return err;
}

TEST(ClassifyAhead, TheStageStoresTheOutcomesWorkedOutAheadAsItsOwnCalls) {
    for (const bool gate : {false, true}) {
        SCOPED_TRACE(gate ? "low-quality gate on" : "low-quality gate off");
        const std::vector<std::pair<std::string, std::string>> settings = {
            {"low_quality_gate_enabled", gate ? "1" : "0"}};
        Photo own_calls(settings);
        EXPECT_EQ(own_calls.classify(), server::PhotoClassification::written);

        Photo taken(settings);
        server::ClassifiedAhead ahead = taken.ahead();
        ASSERT_EQ(ahead.boxes.size(), 2u) << "the box under the threshold is not worked out";
        // Its boxes then read by the row's id, where the stage's own calls read them by lr_id.
        ahead.image_id = taken.image_id;
        const std::string err =
            classify_with_encoder_off(taken, &ahead, server::PhotoClassification::written);
        EXPECT_EQ(err.find("bioclip resume classify"), std::string::npos)
            << "every selected box took its outcome: " << err;
        EXPECT_EQ(taken.stored(), own_calls.stored());
        // A uniform photo's crops are all low quality: with the gate on, none is classified.
        EXPECT_EQ(own_calls.stored().find("Parus major") != std::string::npos, !gate)
            << own_calls.stored();
    }
}

TEST(ClassifyAhead, TheBoxesAreReadByTheIdOfTheRowStored) {
    const std::vector<std::pair<std::string, std::string>> gate_off = {
        {"low_quality_gate_enabled", "0"}};
    Photo photo(gate_off);
    // Another row for the photo since (removed and made again): the one stored is gone.
    server::ClassifiedAhead ahead;
    ahead.image_id = photo.image_id + 1000;
    EXPECT_EQ(photo.classify(&ahead), server::PhotoClassification::nothing_to_do);
    EXPECT_EQ(photo.stored().find("Parus major"), std::string::npos);
    ahead.image_id = photo.image_id;
    EXPECT_EQ(photo.classify(&ahead), server::PhotoClassification::written);
    EXPECT_NE(photo.stored().find("Parus major"), std::string::npos) << photo.stored();
}

TEST(ClassifyAhead, OutcomesForOtherPixelsOrAnotherEncoderAreNotTaken) {
    const struct {
        const char* name;
        void (*change)(Photo&, server::ClassifiedAhead&);
    } cases[] = {
        {"one pixel differs",
         [](Photo&, server::ClassifiedAhead& ahead) {
             auto other = std::make_shared<common::PixelBytes>(*ahead.pixels);
             (*other)[4 * (kW * 100 + 100)] ^= 1;
             ahead.pixels = other;
         }},
        {"another size",
         [](Photo&, server::ClassifiedAhead& ahead) { ahead.width = kH, ahead.height = kW; }},
        {"the encoder was reloaded",
         [](Photo& photo, server::ClassifiedAhead&) {
             species_engine_fixture::install_engine(photo.store, photo.dir.path(),
                                                    {0.9f, 0.8f, 0.7f});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Photo photo;
        server::ClassifiedAhead ahead = photo.ahead();
        c.change(photo, ahead);
        const std::string err =
            classify_with_encoder_off(photo, &ahead, server::PhotoClassification::written);
        EXPECT_NE(err.find("bioclip resume classify"), std::string::npos)
            << "the stage called the encoder itself";
        EXPECT_EQ(photo.store.count("SELECT COUNT(*) FROM detections WHERE candidates LIKE '[{%'"),
                  0);
    }
}

// The stage reads the photo's boxes while the encoder calls started ahead are still running, and
// takes their outcomes in once it needs them; outcomes that failed leave the calls to it.
TEST(ClassifyAhead, OutcomesStillComingAreTakenInWhenTheStageNeedsThem) {
    const std::vector<std::pair<std::string, std::string>> gate_off = {
        {"low_quality_gate_enabled", "0"}};
    Photo own_calls(gate_off);
    EXPECT_EQ(own_calls.classify(), server::PhotoClassification::written);
    const struct {
        const char* name;
        bool fails;
    } cases[] = {{"the outcomes come", false}, {"their work failed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Photo photo(gate_off);
        server::ClassifiedAhead ahead;
        ahead.image_id = photo.image_id;
        std::promise<server::ClassifiedAhead> coming;
        ahead.coming = std::make_shared<std::future<server::ClassifiedAhead>>(coming.get_future());
        if (c.fails)
            coming.set_exception(std::make_exception_ptr(std::runtime_error("no encoder")));
        else
            coming.set_value(photo.ahead());
        const std::string err =
            classify_with_encoder_off(photo, &ahead, server::PhotoClassification::written);
        EXPECT_EQ(err.find("bioclip resume classify") != std::string::npos, c.fails)
            << "the stage called the encoder itself only without outcomes: " << err;
        EXPECT_FALSE(ahead.coming) << "taken in once";
        if (!c.fails) {
            EXPECT_EQ(photo.stored(), own_calls.stored());
        }
    }
}

TEST(ClassifyAhead, AnOutcomeIsTakenOnceAndOnlyForTheSameBox) {
    Photo photo;
    server::ClassifiedAhead ahead = photo.ahead();
    const inference::Detection stored = server::detection_as_stored(photo.boxes[0]);
    EXPECT_NE(stored.x2, photo.boxes[0].x2) << "the fixture's corner moves in the stored form";
    EXPECT_FALSE(ahead.take(photo.boxes[0]).has_value()) << "the box as detected is not the stored one";
    inference::Detection relabelled = stored;
    relabelled.class_name = "mammal";
    EXPECT_FALSE(ahead.take(relabelled).has_value());
    EXPECT_TRUE(ahead.quality_of(stored).has_value());
    EXPECT_TRUE(ahead.take(stored).has_value());
    EXPECT_FALSE(ahead.take(stored).has_value()) << "moved out the first time";
    EXPECT_TRUE(ahead.quality_of(stored).has_value()) << "the crop quality stays";
}

} // namespace classify_ahead_test
