// A phone's edits of a stored observation (revisions, refusals, re-decisions that yield to the
// desktop) and reading an observation back.
#include "desktop/detections/validate_detection.hpp"
#include "desktop/tests/mobile/observations/obs_fixture.hpp"

namespace observation_edit_test {

using obs_tests::ID;
using obs_tests::json_of;
using obs_tests::ObsDesk;

// Sends edits and reads of one stored observation through the phone router, then compares the
// answer with the rows behind it. A test seeds an observation at revision 0, sends a body built by
// the helper below, and checks both the stored payload and the state of the box the zone was
// applied to. The two can part: the payload takes a newer revision even where the box has since
// been decided on the desktop. Order matters in the longer tests, since a revision counts as new
// or stale against the ones sent before it.
const std::string kPath = std::string("/v1/mobile/observations/") + ID;

// `zones` is pasted in as raw JSON, so the caller passes a whole array: edit(1, kRejectZero) gives
// {"revision":1,"zones":[{"index":0,"state":"rejected"}]}.
std::string edit(int revision, const std::string& zones) {
    return R"({"revision":)" + std::to_string(revision) + R"(,"zones":)" + zones + "}";
}

// Zone 0 is the one seeded as validated, so rejecting it shows in both the payload and the box.
// Zone 1 starts out rejected and would hide the change.
const std::string kRejectZero = R"([{"index":0,"state":"rejected"}])";

TEST(ObservationEdit, RefusalsChangeNothing) {
    ObsDesk desk;
    desk.seed();
    const std::string stranger = desk.other_phone();
    // Taken before the refusals, so the payload can be compared as text afterwards.
    const auto before = desk.store.sql("SELECT payload, revision FROM mobile_observations");
    struct Case {
        std::string path;
        std::optional<std::string> body;
        int status;
        std::string code;
        std::string message;
        // Set in the last case alone, where a path and body that would otherwise be accepted come
        // from the other phone.
        std::string token = {};
    };
    // Zone indexes run from 0 to 1 here. The fourth case pairs index 1 with index 2: one zone out
    // of range refuses the whole edit. The stranger gets the same sentence as for an id that was
    // never sent, so the answer does not tell that the observation exists.
    const std::vector<Case> cases = {
        {kPath, edit(0, kRejectZero), 400, "bad_edit", "revision starts at 1 (the POST is 0)"},
        {kPath, std::nullopt, 400, "bad_edit",
         "expected {revision, zones: [{index, state, taxon, rank}]}"},
        {kPath, edit(1, R"([{"index":0,"state":"validated"}])"), 400, "bad_edit",
         "zones[0]: a validated zone names its taxon"},
        {kPath, edit(1, R"([{"index":1,"state":"rejected"},{"index":2,"state":"rejected"}])"), 400,
         "bad_edit", "zones[2]: the observation has 2 zone(s)"},
        {"/v1/mobile/observations/1b4e28ba-2fa1-11d2-883f-0016d3cca427", edit(1, kRejectZero), 404,
         "observation_not_found", "no observation with this id \u2014 send it first"},
        {"/v1/mobile/observations/not-a-uuid", edit(1, kRejectZero), 404, "observation_not_found",
         "no observation with this id"},
        {kPath, edit(1, kRejectZero), 404, "observation_not_found",
         "no observation with this id \u2014 send it first", stranger},
    };
    for (const Case& c : cases) {
        auto answer = desk.send("PATCH", c.path, c.body, c.token);
        EXPECT_EQ(answer.status, c.status) << c.message << ": " << answer.body;
        const auto error = json_of(answer)["error"];
        EXPECT_EQ(error["code"], c.code) << answer.body;
        EXPECT_EQ(error["message"], c.message) << answer.body;
    }
    // Bodies that are not an edit are the JSON reader's.
    EXPECT_EQ(desk.send("PATCH", kPath, "{}").status, 422);
    // "{}" is JSON without the required members, hence 422; "{" is not JSON at all, hence 400.
    EXPECT_EQ(desk.send("PATCH", kPath, "{").status, 400);
    auto after = desk.store.sql("SELECT payload, revision FROM mobile_observations");
    EXPECT_EQ(after.get_text(0, 0), before.get_text(0, 0));
    EXPECT_EQ(after.get_int64(0, 1), 0);
    // The parts are state, species, who decided and which device, with "-" where there is none.
    // Box 0 must still carry the phone's first decision.
    EXPECT_EQ(desk.detection_state(desk.boxes[0]), "validated/Pica pica/phone/" + desk.device.id);
}

TEST(ObservationEdit, AStoreThatFailsAnswersTheRoutesSentence) {
    ObsDesk desk;
    desk.seed();
    // The edit still finds its row; the new revision cannot land.
    obs_tests::freeze_observations(desk.store);
    // Capture starts after the seeding, so the log holds just what the request wrote.
    testing::internal::CaptureStderr();
    auto answer = desk.send("PATCH", kPath, edit(1, kRejectZero));
    const std::string log = testing::internal::GetCapturedStderr();
    obs_tests::expect_logged_failure(answer,
                                     R"({"error":{"code":"internal","details":null,)"
                                     R"("message":"the edit could not be saved"}})",
                                     log, "[mobile] the edit could not be saved: ");
    // The box must not keep a decision whose revision was never stored: both change or neither
    // does.
    EXPECT_EQ(desk.detection_state(desk.boxes[0]), "validated/Pica pica/phone/" + desk.device.id);
}

TEST(ObservationEdit, RedecidesPhoneZonesReplaysAndYieldsToTheDesktop) {
    ObsDesk desk;
    desk.seed();
    (void)desk.page_events();
    // The tail of a box state decided on this phone. It goes missing once the desktop decides.
    const std::string phone = "/phone/" + desk.device.id;

    auto first = desk.send("PATCH", kPath, edit(1, kRejectZero));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json_of(first)["revision"], 1);
    EXPECT_EQ(json_of(first)["zones"][0]["state"], "rejected");
    EXPECT_EQ(desk.detection_state(desk.boxes[0]), "rejected/-" + phone);
    // Reading the events also takes them, which is why the count after the replay can be expected
    // to be 0.
    EXPECT_GE(desk.page_events(), 1u);
    EXPECT_NE(server_tests::log_text().find(std::string("[mobile] observation ") + ID +
                                            " edited (revision 1, 1 zone(s))"),
              std::string::npos);

    // A replay re-validates nothing and answers the same document.
    const auto journal = desk.store.count("SELECT COUNT(*) FROM changes");
    auto replay = desk.send("PATCH", kPath, edit(1, kRejectZero));
    EXPECT_EQ(replay.body, first.body);
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM changes"), journal);
    EXPECT_EQ(desk.page_events(), 0u);

    // Revisions only grow; gaps are fine.
    const std::string corax =
        R"([{"index":0,"state":"validated","taxon":{"scientificName":"Corvus corax"}}])";
    auto third = desk.send("PATCH", kPath, edit(3, corax));
    ASSERT_EQ(third.status, 200) << third.body;
    EXPECT_EQ(desk.detection_state(desk.boxes[0]), "validated/Corvus corax" + phone);
    // Revision 2 arrives after 3, so it is stale. It is answered with the current document instead
    // of an error, and the phone can catch up from that.
    auto stale = desk.send("PATCH", kPath, edit(2, kRejectZero));
    EXPECT_EQ(stale.body, third.body);
    EXPECT_EQ(desk.detection_state(desk.boxes[0]), "validated/Corvus corax" + phone);

    // Re-decided on the desktop since: the phone's edit changes the payload only.
    server::ServerState state = desk.store.state();
    // A desktop decision clears the phone and device parts of the state, even though the species
    // is one the phone had chosen before.
    ASSERT_TRUE(server::validate_detection(state, desk.boxes[0], std::string("Pica pica"),
                                           "validated", std::nullopt));
    auto late = desk.send("PATCH", kPath, edit(4, kRejectZero));
    ASSERT_EQ(late.status, 200) << late.body;
    EXPECT_EQ(desk.detection_state(desk.boxes[0]), "validated/Pica pica/-/-");
    // Payload and box now disagree on purpose: the payload says rejected at revision 4, the box
    // keeps the desktop's validation.
    auto payload = desk.store.sql("SELECT payload, revision FROM mobile_observations");
    EXPECT_EQ(nlohmann::json::parse(*payload.get_text(0, 0))["zones"][0]["state"], "rejected");
    EXPECT_EQ(payload.get_int64(0, 1), 4);
    EXPECT_NE(
        server_tests::log_text().find(std::string("[mobile] observation ") + ID +
                                      ": zone 0 was decided on the Mac, phone edit not applied"),
        std::string::npos);
}

TEST(ObservationEdit, ASkippedObservationTakesPayloadAndRevisionOnly) {
    ObsDesk desk;
    // Inserted by hand because seed() would apply the observation. This row has no photo and no
    // boxes, so an edit has nothing but the payload and revision to change.
    desk.store.sql(
        "INSERT INTO mobile_observations (id, device_id, received_at, image_digest, "
        "payload, status, revision) VALUES (?, ?, 1, 'd', ?, 'skipped', 0)",
        {std::string(ID), desk.device.id,
         std::string(R"({"observationId":")") + ID + R"(","zones":)" + obs_tests::ZONES + "}"});
    auto answer = desk.send("PATCH", kPath, edit(2, kRejectZero));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json_of(answer)["revision"], 2);
    EXPECT_EQ(json_of(answer)["state"], "skipped");
    auto row = desk.store.sql("SELECT payload FROM mobile_observations");
    const auto zone = nlohmann::json::parse(*row.get_text(0, 0))["zones"][0];
    EXPECT_EQ(zone["state"], "rejected");
    // The edit names no taxon, so the seeded Pica pica must go: a zone's decision is replaced, not
    // merged with the old one.
    EXPECT_TRUE(zone["taxon"].is_null());
    // Coordinates pass through a float, so 0.1 comes back as 0.10000000149011612 and a comparison
    // with plain 0.1 would fail.
    EXPECT_EQ(zone["box"]["x1"], nlohmann::json(double(0.1f)));
}

TEST(ObservationRead, FindsAnyCaseAndOnlyTheSendersOwn) {
    ObsDesk desk;
    desk.seed();
    // The row is stored under the lower-case id, so this request finds it only if the route
    // normalises the id first.
    std::string upper = ID;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    auto found = desk.send("GET", "/v1/mobile/observations/" + upper);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(json_of(found)["observationId"], ID);
    EXPECT_EQ(json_of(found)["zones"].size(), 2u);
    // Another phone's id and a malformed id get the same 404 and message, so a sender cannot tell
    // one from the other.
    for (const auto& [path, token] : std::vector<std::pair<std::string, std::string>>{
             {kPath, desk.other_phone()}, {"/v1/mobile/observations/nope", ""}}) {
        auto missing = desk.send("GET", path, std::nullopt, token);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(json_of(missing)["error"]["message"], "no observation with this id");
    }
}

} // namespace observation_edit_test
