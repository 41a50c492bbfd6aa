// Taking in a phone observation: stored, ingested with the phone's boxes and decided on them;
// replays, conflicts and refusals.
#include "desktop/mobile/observation_intake.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/mobile/observations/obs_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace intake_test {

// Must match between the content-type header and the parts.
constexpr std::string_view kBoundary = "obsBoundary3";
// The same id in both cases: the phone sends the upper one, and the answer must carry the lower
// one.
constexpr const char* kUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kLower = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Keeps the parts in the order given and may repeat or omit any, which the refusal cases rely on.
std::string body_of(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string body;
    for (const auto& [name, value] : parts)
        body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" +
                name + "\"\r\n\r\n" + value + "\r\n";
    return body + "--" + std::string(kBoundary) + "--\r\n";
}

// Wraps the zones, given as comma-separated JSON objects, in an observation under the upper-case
// id. An empty string gives an empty list, which is a valid observation.
std::string observation(const std::string& zones) {
    return std::string(R"({"observationId":")") + kUpper + R"(","zones":[)" + zones + "]}";
}

// Two zones that do not touch: one validated with a taxon and a suggestion, one rejected with
// neither.
const std::string kZones =
    R"({"box":{"x1":0.1,"y1":0.1,"x2":0.5,"y2":0.5},"state":"validated",)"
    R"("taxon":{"scientificName":"Pica pica"},"suggestion":{"scientificName":"Pica pica","score":0.8},)"
    R"("detectorClass":"bird"},)"
    R"({"box":{"x1":0.6,"y1":0.6,"x2":0.9,"y2":0.9},"state":"rejected"})";

struct Desk {
    ingest_fixture::Store store;
    Desk() { server_tests::test_home(); }

    // Calls the handler directly with the device already attached. Passing another device id lets
    // a test speak as a second phone.
    server::Response post(const std::vector<std::pair<std::string, std::string>>& parts,
                          const std::string& device = "dev_00000000000000aa") {
        server_tests::WholeBody body(body_of(parts));
        server::Request request;
        request.headers = {{"content-type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
        // Only a pointer is kept, so the body has to outlive the call below.
        request.body_reader = &body;
        server::attach_device(request, {device, "Pixel"});
        server::ServerState state = store.state();
        auto answer = server::post_observation(state, request);
        EXPECT_TRUE(answer.has_value());
        // An empty response stands in when there is no answer, so the caller's checks fail without
        // reading an empty result.
        return answer ? *answer : server::Response{};
    }
};

std::string jpeg(int w, int h) {
    auto bytes = fixtures::jpeg(w, h);
    return {bytes.begin(), bytes.end()};
}

nlohmann::json json_of(const server::Response& r) { return nlohmann::json::parse(r.body, nullptr, false); }

TEST(ObservationIntake, StoresIngestsAndAppliesOnce) {
    Desk desk;
    const std::string photo = jpeg(1024, 768);
    auto first = desk.post({{"image", photo}, {"observation", observation(kZones)}});
    ASSERT_EQ(first.status, 200) << first.body;
    const auto doc = json_of(first);
    // The id is normalised before it is stored or answered, so the two spellings cannot become two
    // observations.
    EXPECT_EQ(doc["observationId"], kLower);
    EXPECT_EQ(doc["state"], "analysed");
    EXPECT_EQ(doc["inLibrary"], true);
    ASSERT_EQ(doc["zones"].size(), 2u);
    EXPECT_EQ(doc["zones"][0]["state"], "validated");
    EXPECT_EQ(doc["zones"][0]["species"], "Pica pica");
    // Tells a decision taken over from the phone apart from one made on the desktop.
    EXPECT_EQ(doc["zones"][0]["decidedOn"], "phone");
    EXPECT_EQ(doc["zones"][1]["state"], "rejected");

    auto row = desk.store.sql("SELECT detection_ids, status FROM mobile_observations");
    ASSERT_EQ(row.row_count(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(*row.get_text(0, 0)).is_array());
    // The photo is in the library under a session whose source is mobile; the join would give 0 if
    // either were missing.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM images i JOIN sessions s ON s.id = "
                               "i.session_id WHERE i.catalog = '__independent_files__' AND "
                               "s.source = 'mobile'"),
              1);
    // Both zones count, the rejected one too, and each records the phone that decided.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM detections WHERE validation_source = "
                               "'phone' AND validation_device = 'dev_00000000000000aa'"),
              2);
    // The phone's suggestion is kept as a candidate marked with its source, next to the species
    // the user settled on.
    auto candidates = desk.store.sql("SELECT candidates FROM detections WHERE state = 'validated'");
    EXPECT_NE(candidates.get_text(0, 0)->find("\"source\":\"phone\""), std::string::npos);

    // A replay answers the same; another photo or another phone under this id is refused.
    auto replay = desk.post({{"image", photo}, {"observation", observation(kZones)}});
    // Equal as a whole document, and the two counts below show that neither the observation nor
    // the photo was added again.
    EXPECT_EQ(json_of(replay), doc);
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM mobile_observations"), 1);
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM images"), 1);
    // Two more rows of pixels are enough to make it different content under an id already taken.
    auto other = desk.post({{"image", jpeg(1024, 770)}, {"observation", observation(kZones)}});
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(json_of(other)["error"]["code"], "observation_conflict");
    // Photo and id are the same and only the device differs, so the id belongs to the phone that
    // sent it first.
    auto thief = desk.post({{"image", photo}, {"observation", observation(kZones)}},
                           "dev_00000000000000bb");
    EXPECT_EQ(thief.status, 409);
}

TEST(ObservationIntake, Refusals) {
    Desk desk;
    struct Case {
        std::vector<std::pair<std::string, std::string>> parts;
        int status;
        const char* code;
    };
    // The cases also fix the order of the checks. An unreadable observation is reported even when
    // the image is missing too, and the image is looked at only once the observation is valid. The
    // HEIC bytes have an explicit length because they start with zeros.
    const std::vector<Case> cases = {
        {{{"image", jpeg(64, 64)}}, 400, "bad_observation"},
        {{{"observation", "{"}}, 400, "bad_observation"},
        {{{"observation", R"({"observationId":"x"})"}}, 400, "bad_observation"},
        {{{"observation", observation("")}}, 400, "image_required"},
        {{{"observation", observation("")}, {"image", "GIF89a"}}, 415, "unsupported_image"},
        {{{"observation", observation("")}, {"image", std::string("\0\0\0\x18" "ftypheic", 12)}},
         415, "heic_unsupported"},
    };
    for (const Case& c : cases) {
        auto r = desk.post(c.parts);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(json_of(r)["error"]["code"], c.code) << r.body;
    }
    // Refusals come before anything is written, so no row remains that a later replay could find.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM mobile_observations"), 0);
}

TEST(ObservationIntake, AStoreThatFailsAnswersTheRoutesSentence) {
    Desk desk;
    // The replay check still reads the observations; no row can be added.
    obs_tests::freeze_observations(desk.store);
    // Started after the table is frozen, so the log holds only the request's own output.
    testing::internal::CaptureStderr();
    auto answer = desk.post({{"image", jpeg(256, 192)}, {"observation", observation(kZones)}});
    const std::string log = testing::internal::GetCapturedStderr();
    // The body is compared as a whole, which leaves no room for database text in it; the log line
    // must start with the route's sentence, after which the cause can follow.
    obs_tests::expect_logged_failure(answer,
                                     R"({"error":{"code":"store_failed","details":null,)"
                                     R"("message":"the observation could not be stored"}})",
                                     log, "[mobile] the observation could not be stored: ");
}

TEST(ObservationIntake, APhotoTheIngestRefusesIsSkipped) {
    Desk desk;
    // A 32 by 32 photo is turned down by the ingest, not by the route. The phone still gets a 200,
    // since sending it again would change nothing.
    auto r = desk.post({{"image", jpeg(32, 32)}, {"observation", observation("")}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json_of(r)["state"], "skipped");
    // A skipped photo must not leave an empty mobile session behind.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM sessions WHERE source = 'mobile'"), 0);
}

TEST(ObservationIntake, AZoneTakesABoxFromHalfOverlapOn) {
    Desk desk;
    std::vector<std::int64_t> ids;
    {
        // The writer stays locked only inside this block, so it is free again before the
        // statements and the call below.
        auto writer = desk.store.app().db.writer.lock();
        const auto photo = testing_support::add_photo(*writer, {{"lr_id", "if:p"}});
        // The zone covers the whole image, so a full-height box of width w overlaps it by w over
        // 1: 0.49 falls just short and 0.5 is exactly on the limit, which counts.
        for (double w : {0.49, 0.5})
            ids.push_back(testing_support::add_detection(
                *writer, photo,
                {{"bbox_x", 0.0}, {"bbox_y", 0.0}, {"bbox_w", w}, {"bbox_h", 1.0},
                 {"candidates", "[{\"label\":\"kept\"}]"}}));
    }
    // The suggestion differs from the taxon, so a mix-up of the two would show in the validated
    // species.
    const std::string zone = R"({"box":{"x1":0,"y1":0,"x2":1,"y2":1},"state":"validated",)"
                             R"("taxon":{"scientificName":"Pica pica"},)"
                             R"("suggestion":{"scientificName":"Corvus corax"}})";
    // The row is written directly, with the same zone twice, so that the matching is tested
    // without an upload or an ingest.
    desk.store.sql("INSERT INTO mobile_observations (id, device_id, received_at, image_digest, "
                   "photo_lr_id, payload) VALUES ('o', 'dev_1', 1, 'd', 'if:p', ?)",
                   {std::string(R"({"observationId":"o","zones":[)") + zone + "," + zone + "]}"});
    ASSERT_TRUE(server::apply_observation(desk.store.state(), "o", "dev_1"));
    // Only the half-width box qualifies; the second zone finds none; candidates stay.
    auto row = desk.store.sql("SELECT detection_ids FROM mobile_observations WHERE id = 'o'");
    // The list has one entry for each zone, in zone order, with null where no box was found. A box
    // already taken is not given to a second zone.
    EXPECT_EQ(nlohmann::json::parse(*row.get_text(0, 0)), (nlohmann::json{ids[1], nullptr}));
    // The species comes from the taxon, and the candidate the box already had survives although
    // the zone brings a suggestion.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM detections WHERE id = ? AND "
                               "validated_species = 'Pica pica' AND candidates LIKE '%kept%'",
                               {ids[1]}),
              1);
    // The narrower box was left undecided, not handed to the second zone as a next best match.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM detections WHERE id = ? AND "
                               "validation_source IS NULL",
                               {ids[0]}),
              1);
}

} // namespace intake_test
