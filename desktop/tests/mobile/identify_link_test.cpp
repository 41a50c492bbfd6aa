// A paired phone's identify over the link itself: TLS, the device guard and the streamed form,
// then the health check on the same connection.
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/mobile/phone_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace identify_link_test {

using phone_tests::Phone;
using phone_tests::Step;

// The header and the body must use the same boundary, and it must not occur inside the photo's
// bytes.
constexpr std::string_view kBoundary = "linkBoundary3";

// Builds the form by hand with CRLF line ends: the photo first, then top_k with the value 1, then
// the closing boundary with its two extra dashes. The photo travels as a std::string because JPEG
// data contains zero bytes.
std::string form_with(const std::string& photo) {
    const std::string b(kBoundary);
    return "--" + b +
           "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           photo + "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"top_k\"\r\n\r\n1\r\n--" +
           b + "--\r\n";
}

/// Two animals from the detector while the test runs.
struct TwoAnimals {
    // The replacement ignores the detector, the pixels and the size it is given, so the boxes are
    // the same for whatever photo is sent.
    TwoAnimals() {
        server::set_identify_detect([](const inference::Detector&, std::span<const std::uint8_t>,
                                       std::uint32_t, std::uint32_t)
                                        -> Result<std::vector<inference::Detection>> {
            // The boxes lie side by side, the first ending at x 0.4 and the second starting at
            // 0.5, so they do not overlap.
            return std::vector<inference::Detection>{ingest_fixture::box(0.1f, 0.1f, 0.4f, 0.7f, 0.9f),
                                                     ingest_fixture::box(0.5f, 0.2f, 0.9f, 0.8f, 0.8f)};
        });
    }
    // An empty function takes the script out again, so it cannot leak into later tests in the same
    // process.
    ~TwoAnimals() { server::set_identify_detect({}); }
};

TEST_F(Phone, IdentifyOverTheLinkNamesTheAnimalsOfAnUpload) {
    // The pin from turning the link on is needed twice: for pairing here and for the connection
    // further down.
    const std::string pin = turn_on();
    const std::string token = pair(pin, "Field phone");
    ASSERT_FALSE(token.empty());
    // A real detector is installed although its boxes are scripted, because identify answers 503
    // while the models are missing, and the health check below expects modelReady.
    auto detector = inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    app().detector.set(*detector);
    species_engine_fixture::install_engine(app(), support_.path(), {0.9f, 0.8f, 0.7f});
    // Stays in scope until the test ends, so the script covers the whole exchange.
    TwoAnimals scripted;

    const auto jpeg = fixtures::jpeg(320, 240);
    const nlohmann::json auth = {{"Authorization", "Bearer " + token}};
    nlohmann::json upload = auth;
    upload["Content-Type"] = "multipart/form-data; boundary=" + std::string(kBoundary);
    Step identify{"POST", "/v1/mobile/identify", upload, std::nullopt,
                  form_with(std::string(jpeg.begin(), jpeg.end()))};
    // Both steps go out in one call, which lets the second show that the streamed upload left the
    // connection usable. The size is asserted first because the answers are indexed below.
    auto answers = phone({identify, {"GET", "/v1/mobile/health", auth}}, pin);
    ASSERT_EQ(answers.size(), 2u);

    ASSERT_EQ(answers[0].status, 200) << answers[0].body;
    const auto named = answers[0].json();
    EXPECT_EQ(named["image"], (nlohmann::json{{"height", 240}, {"width", 320}}));
    ASSERT_EQ(named["detections"].size(), 2u) << answers[0].body;
    // Exactly one species for each animal follows from the form's top_k of 1.
    for (const auto& animal : named["detections"]) EXPECT_EQ(animal["species"].size(), 1u);
    // The form has no store field, so nothing is kept and the answer says null.
    EXPECT_TRUE(named["stored"].is_null());

    ASSERT_EQ(answers[1].status, 200) << answers[1].body;
    const auto health = answers[1].json();
    EXPECT_EQ(health["modelReady"], true);
    EXPECT_EQ(health["device"]["name"], "Field phone");
    EXPECT_EQ(health["platform"], "linux");
}

} // namespace identify_link_test
