// The phone's corrections of one box: path ids, the species an edit asks for, the check
// against the phone's copy, the validation marked as the phone's, and the fresh sync row.
#include "core/tests/support/test_support.hpp"
#include "desktop/detections/validate_detection.hpp"
#include "desktop/mobile/sync_detection_edit.hpp"
#include "desktop/tests/mobile/sync_fixture.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <mutex>

namespace detection_edit_test {

using server::DetectionEdit;
using server::TaxonRef;
using sync_tests::SyncDesk;

// Adds the two sides of a correction to the sync fixture: the phone's PATCH request and a decision
// made on the desktop.
struct EditDesk : SyncDesk {
    // The id goes into the path unchanged, so tests can send malformed ones. An empty optional
    // sends the request without a body, which is not the same case as "{}".
    server::Response patch(const std::string& id, const std::optional<std::string>& json) const {
        return send("PATCH", "/v1/mobile/sync/detections/" + id, json);
    }
    // Calls the validation directly instead of going through a route. No phone is recorded, so the
    // row then reads "validated/Corvus corax/-/-".
    void desktop_validates(std::int64_t id, const std::string& species) const {
        server::ServerState state = store.state();
        ASSERT_TRUE(server::validate_detection(state, id, species, "validated", std::nullopt));
    }
};

nlohmann::json json_of(const server::Response& r) {
    // Text that is not JSON gives a discarded value here instead of a parse exception.
    return nlohmann::json::parse(r.body, nullptr, false);
}

// The "det:" prefix may be repeated and one sign may lead the number, but the rest must be digits
// to the very end: "17x" and "1 " with its trailing space both fail. "+-1" fails because a plus
// cannot be followed by another sign.
TEST(PhoneDetectionEdit, PathIds) {
    using server::detection_id_of;
    // An empty optional means that the text is no id. 9223372036854775808 is one more than a
    // signed 64-bit integer can hold, so it is refused and not wrapped around.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"17", 17},
        {"det:17", 17},
        {"det:det:17", 17},
        {"+17", 17},
        {"-4", -4},
        {"det:", {}},
        {"", {}},
        {"magpie", {}},
        {"17x", {}},
        {"+", {}},
        {"+-1", {}},
        {"1 ", {}},
        {"9223372036854775808", {}},
        {"det:+", {}},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(detection_id_of(text), id) << text;
}

TEST(PhoneDetectionEdit, TheSpeciesAnEditAsksFor) {
    SyncDesk desk;
    testing_support::TempDir folder;
    // Taken once, before the taxonomy is put in place below. The later calls still see that
    // taxonomy, because the state refers to the desk's app and holds no copy of it.
    const server::ServerState state = desk.store.state();
    // Goes straight to edit_species, without a request or a detection, so only the reading of
    // state, taxon and rank is tested.
    const auto ask = [&](const char* edit_state, std::optional<TaxonRef> taxon,
                         std::optional<std::string> rank = std::nullopt) {
        return server::edit_species(
            state, DetectionEdit{edit_state, std::move(taxon), std::move(rank), std::nullopt});
    };
    using Asked = std::expected<std::optional<std::string>, std::string>;
    // The result has three forms: a species, an empty optional for a rejection, which needs no
    // taxon, or an error message. A common name in parentheses is dropped, so this text becomes
    // "Pica pica".
    const TaxonRef magpie{std::nullopt, "Pica pica (Eurasian Magpie)"};
    EXPECT_EQ(ask("rejected", std::nullopt), Asked(std::nullopt));
    EXPECT_EQ(ask("validated", magpie), Asked("Pica pica"));
    // At genus rank only the first word is kept and " sp." is added: "Pica pica" becomes "Pica
    // sp.".
    EXPECT_EQ(ask("rank", magpie, "genus"), Asked("Pica sp."));
    EXPECT_EQ(ask("rank", TaxonRef{std::nullopt, "Corvidae"}, "family"), Asked("Corvidae sp."));
    // Ranks are case-sensitive, and a missing rank gets the same message as an unknown one.
    EXPECT_EQ(ask("rank", magpie, "Genus"), Asked(std::unexpected("rank must be genus or family")));
    EXPECT_EQ(ask("rank", magpie), Asked(std::unexpected("rank must be genus or family")));
    EXPECT_EQ(ask("validated", std::nullopt), Asked(std::unexpected("taxon required")));
    // Nothing is left in front of the parenthesis, so the name counts as missing.
    EXPECT_EQ(ask("validated", TaxonRef{std::nullopt, " (Magpie)"}),
              Asked(std::unexpected("taxon required")));
    EXPECT_EQ(ask("shrug", magpie),
              Asked(std::unexpected("state must be validated, rank or rejected")));
    // The taxon is checked before the state: an unknown state without a taxon is told about the
    // taxon, not the state.
    EXPECT_EQ(ask("shrug", std::nullopt), Asked(std::unexpected("taxon required")));
    {
        // The taxonomy is replaced under its mutex, and the block releases the lock before the
        // next call.
        std::lock_guard lock(desk.store.app().taxonomy_mutex);
        desk.store.app().taxonomy = server_tests::open_fixture_taxonomy(folder.path());
    }
    // 13 is Cyanistes caeruleus in the fixture taxonomy.
    EXPECT_EQ(ask("rank", TaxonRef{13, std::nullopt}, "genus"), Asked("Cyanistes sp."));
    // When both an id and a name are given, the id decides: 13 gives Cyanistes caeruleus although
    // the text says Pica pica.
    EXPECT_EQ(ask("validated", TaxonRef{13, "Pica pica"}), Asked("Cyanistes caeruleus"));
}

// Each refused edit must leave the box untouched; the state check at the end covers all the
// requests before it.
TEST(PhoneDetectionEdit, Refusals) {
    EditDesk desk;
    const std::int64_t id = desk.detection(desk.photo("p"));
    // Below the detection threshold: a box the phone is never shown.
    const std::int64_t hidden =
        desk.detection(desk.photo("hidden"), "to_review", sync_tests::SHOWN, 0.01);
    const std::string reject = R"({"state":"rejected"})";
    struct Case {
        std::string id;
        std::optional<std::string> body;
        int status;
        std::string code;
        std::string message;
    };
    // A malformed id, an unknown id and a box below the threshold all get the same 404, so the
    // answer does not tell a hidden box from one that does not exist. The 400 cases use a real,
    // shown box, so that it is the edit itself that is refused.
    const std::vector<Case> cases = {
        {"det:", reject, 404, "detection_not_found", "no such detection"},
        {"17x", reject, 404, "detection_not_found", "no such detection"},
        {"99999", reject, 404, "detection_not_found", "no such detection"},
        {std::to_string(hidden), reject, 404, "detection_not_found", "no such detection"},
        {std::to_string(id), std::nullopt, 400, "bad_edit", "JSON body required"},
        {std::to_string(id),
         R"({"state":"rank","rank":"Genus","taxon":{"scientificName":"Pica pica"}})", 400,
         "bad_edit", "rank must be genus or family"},
        {std::to_string(id), R"({"state":"validated"})", 400, "bad_edit", "taxon required"},
    };
    for (const Case& c : cases) {
        auto answer = desk.patch(c.id, c.body);
        EXPECT_EQ(answer.status, c.status) << c.id << ": " << answer.body;
        EXPECT_EQ(json_of(answer)["error"]["code"], c.code) << answer.body;
        EXPECT_EQ(json_of(answer)["error"]["message"], c.message) << answer.body;
    }
    // A body that does not fit the expected shape gives 422, here a missing state and then a
    // repeated key, while no body at all gave 400 above.
    EXPECT_EQ(desk.patch(std::to_string(id), "{}").status, 422);
    EXPECT_EQ(desk.patch(std::to_string(id), R"({"state":"rejected","state":"validated"})").status,
              422);
    // The text reads state, species, source and device, with "-" for an empty value.
    EXPECT_EQ(desk.detection_state(id), "to_review/-/-/-");
}

TEST(PhoneDetectionEdit, AppliesAsThePhoneAndAnswersTheFreshRow) {
    EditDesk desk;
    const std::int64_t image = desk.photo("p");
    const std::int64_t id = desk.detection(image);
    // A second shown box keeps the photo in the phone's extract until the end of the test.
    const std::int64_t other = desk.detection(image);
    (void)desk.page_events();
    auto answer =
        desk.patch("det:" + std::to_string(id),
                   R"j({"state":"validated","taxon":{"scientificName":"Pica pica (Magpie)"}})j");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto body = json_of(answer);
    EXPECT_EQ(body["photo"]["id"], "p") << body.dump();
    EXPECT_TRUE(body["removed"].is_array());
    EXPECT_FALSE(body["species"].is_null());
    // The common name in parentheses is not stored, and the row records both the phone as source
    // and the id of the device.
    EXPECT_EQ(desk.detection_state(id), "validated/Pica pica/phone/" + desk.device.id);
    // Reading page_events also clears it: the call before the edit discarded earlier events, and
    // the zero expected further down counts only from here.
    EXPECT_GE(desk.page_events(), 1u);
    EXPECT_NE(server_tests::log_text().find("[mobile] detection " + std::to_string(id) +
                                            " corrected from " + desk.device.id + " (validated)"),
              std::string::npos);

    // The same decision again, and rejecting a rejected box: nothing written, still answered.
    const auto journal = desk.store.count("SELECT COUNT(*) FROM changes");
    const std::int64_t rejected = desk.detection(image, "rejected");
    // The first edit names the species without its common name, yet it equals the stored "Pica
    // pica" and so counts as the same decision.
    for (const auto& [target, edit] : std::vector<std::pair<std::int64_t, std::string>>{
             {id, R"({"state":"validated","taxon":{"scientificName":"Pica pica"}})"},
             {rejected, R"({"state":"rejected"})"}}) {
        auto again = desk.patch(std::to_string(target), edit);
        EXPECT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(json_of(again)["photo"]["id"], "p");
    }
    // An unchanged number of rows in the changes table shows that neither repeat was journaled.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM changes"), journal);
    EXPECT_EQ(desk.detection_state(rejected), "rejected/-/-/-");
    EXPECT_EQ(server_tests::log_text().find("[mobile] detection " + std::to_string(rejected) +
                                            " corrected"),
              std::string::npos);
    EXPECT_EQ(desk.page_events(), 0u);

    // Rejecting the photo's last shown box takes it out of the phone's extract.
    ASSERT_EQ(desk.patch(std::to_string(other), R"({"state":"rejected"})").status, 200);
    // The other two boxes are rejected by now, so this edit takes away the last one shown. The
    // answer then has a null photo and lists its id under removed.
    auto last = desk.patch(std::to_string(id), R"({"state":"rejected"})");
    ASSERT_EQ(last.status, 200) << last.body;
    EXPECT_TRUE(json_of(last)["photo"].is_null()) << last.body;
    EXPECT_EQ(json_of(last)["removed"], nlohmann::json::array({"p"}));
}

TEST(PhoneDetectionEdit, ThePhonesCopyMustStillHold) {
    EditDesk desk;
    const std::int64_t image = desk.photo("p");
    const std::int64_t validated = desk.detection(image);
    const std::int64_t reviewed = desk.detection(image);
    desk.desktop_validates(validated, "Corvus corax");
    // Sets a species but leaves the state at to_review, so this box differs from the phone's copy
    // in its species alone.
    desk.store.sql("UPDATE detections SET validated_species = 'Garrulus glandarius' WHERE id = ?",
                   {reviewed});
    // expected is the phone's copy of the box at the time of the edit. The same body is sent to
    // both boxes, so the different outcomes come from what is stored.
    const std::string magpie = R"({"state":"validated","taxon":{"scientificName":"Pica pica"},)"
                               R"("expected":{"state":"to_review","species":"Pica pica"}})";

    auto conflict = desk.patch(std::to_string(validated), magpie);
    EXPECT_EQ(conflict.status, 409) << conflict.body;
    EXPECT_EQ(json_of(conflict)["error"]["code"], "changed_on_mac");
    // The details carry the desktop's current values, not the ones the phone sent.
    EXPECT_EQ(json_of(conflict)["error"]["details"],
              (nlohmann::json{{"species", "Corvus corax"}, {"state", "validated"}}));
    EXPECT_EQ(desk.detection_state(validated), "validated/Corvus corax/-/-");

    // A species difference on a box still to review is no conflict.
    ASSERT_EQ(desk.patch(std::to_string(reviewed), magpie).status, 200);
    EXPECT_EQ(desk.detection_state(reviewed), "validated/Pica pica/phone/" + desk.device.id);

    // A desktop decision landing between the check and the write wins.
    const std::int64_t raced = desk.detection(image);
    // The hook runs after the phone's copy has passed the check and before the edit is written.
    // The box is still to_review at the check, then becomes validated, so the write itself has to
    // notice the change.
    server::before_apply_for_tests = [&](std::int64_t) {
        desk.desktop_validates(raced, "Corvus corax");
    };
    auto late = desk.patch(std::to_string(raced),
                           R"({"state":"rejected","expected":{"state":"to_review"}})");
    // The hook is global and its lambda refers to locals of this test, so it must be cleared
    // before they go out of scope; otherwise a later edit would call it.
    server::before_apply_for_tests = nullptr;
    EXPECT_EQ(late.status, 409) << late.body;
    EXPECT_EQ(json_of(late)["error"]["details"]["state"], "validated");
    EXPECT_EQ(desk.detection_state(raced), "validated/Corvus corax/-/-");
}

} // namespace detection_edit_test
