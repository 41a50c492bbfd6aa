// A phone withdrawing its observations: the photo out of the library, the kept file deleted
// only when unchanged, tombstones for ids not received yet, other phones' ids left alone.
#include "core/hash/blake3.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/tests/mobile/observations/obs_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <filesystem>

namespace withdrawal_test {

namespace fs = std::filesystem;
using obs_tests::json_of;
using obs_tests::ObsDesk;

// Withdraws observations through the phone router and checks what is left in the store, on disk
// and in the phone's change feed. A withdrawal leaves its row behind with status "deleted" and the
// outcome for the file, and later requests for that id are answered from that row. The photo
// leaves the library in each seeded case, while the kept file is deleted only if its content still
// matches the digest stored with the observation. The main test seeds its photos first and takes a
// feed cursor next, so the removals are what comes after it.
std::string path_of(const std::string& id) {
    return "/v1/mobile/observations/" + id;
}

TEST(ObservationWithdrawal, AnUnknownIdLeavesATombstoneThatAPostCannotRevive) {
    ObsDesk desk;
    const std::string id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    // Sent in upper case while the later requests use lower case. Both must reach the same row, or
    // the repeat would add a second tombstone.
    auto first = desk.send("DELETE", path_of("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json_of(first)["state"], "deleted");
    EXPECT_EQ(json_of(first)["file"], "absent");
    auto row = desk.store.sql("SELECT image_digest, payload, device_id FROM mobile_observations");
    ASSERT_EQ(row.row_count(), 1u);
    // Nothing was received, so the tombstone has no digest and no zones. It still records the
    // device, which decides who may be told of the withdrawal later.
    EXPECT_EQ(row.get_text(0, 0), "");
    EXPECT_EQ(row.get_text(0, 1), "{}");
    EXPECT_EQ(row.get_text(0, 2), desk.device.id);
    auto again = desk.send("DELETE", path_of(id));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);

    // The observation arriving late is answered as withdrawn and brings no photo in.
    const std::string boundary = "b0undary";
    const auto jpeg = fixtures::jpeg(64, 64);
    // Copied by range, not as a C string, because JPEG data contains zero bytes.
    const std::string bytes(jpeg.begin(), jpeg.end());
    // The CRLFs are part of the multipart format: a blank line ends each part's headers, and the
    // closing boundary carries two extra hyphens.
    const std::string form = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"observation\"\r\n\r\n"
                             R"({"observationId":")" +
                             id + R"(","zones":[]})" + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\n" +
                             bytes + "\r\n--" + boundary + "--\r\n";
    // Calls the handler directly with a device attached, so the second sender needs no pairing.
    // The request holds a pointer to `body`, which therefore has to live until the handler
    // returns.
    auto post_as = [&](const std::string& device) {
        server_tests::WholeBody body(form);
        server::Request post;
        post.headers = {{"content-type", "multipart/form-data; boundary=" + boundary}};
        post.body_reader = &body;
        server::attach_device(post, {device, "Pixel"});
        server::ServerState state = desk.store.state();
        auto answer = server::post_observation(state, post);
        EXPECT_TRUE(answer);
        return answer ? *answer : server::Response{};
    };
    auto late = post_as(desk.device.id);
    EXPECT_EQ(json_of(late)["state"], "deleted") << late.body;
    // Another phone learns nothing of the withdrawn observation: the id is simply taken.
    auto other = post_as("dev_00000000000000aa");
    EXPECT_EQ(other.status, 409) << other.body;
    EXPECT_EQ(json_of(other)["error"]["code"], "observation_conflict") << other.body;
    // Neither post may have stored the image, not even the one answered with the tombstone.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM images"), 0);
}

TEST(ObservationWithdrawal, ThePhotoLeavesAndTheFileOnlyWhenUnchanged) {
    ObsDesk desk;
    testing_support::TempDir kept;
    const std::string original = "phone bytes";
    struct Case {
        std::string id;
        std::string photo;
        const char* file; ///< what is at the stored path at withdrawal time
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"00000000-0000-4000-8000-000000000001", "if:a", "unchanged", "deleted"},
        {"00000000-0000-4000-8000-000000000002", "if:b", "edited", "kept_modified"},
        {"00000000-0000-4000-8000-000000000003", "if:c", "moved", "absent"},
    };
    for (const Case& c : cases) {
        // substr(3) drops the "if:" prefix, so photo "if:a" is kept as a.jpg.
        const fs::path file = kept.path() / (c.photo.substr(3) + ".jpg");
        testing_support::write_file(file, original);
        testing_support::write_file(xmp::sidecar_path(file), "<x/>");
        // The digest is that of the bytes just written. Withdrawal has this to compare with, so
        // the file counts as unchanged until a case below touches it.
        desk.seed(c.id, c.photo, file.string(), hash::blake3_hex(original));
        // Both thumbnail sizes are put in place, so their absence later shows that they were
        // removed and not that they never existed.
        for (bool display : {false, true}) {
            const auto thumb = server::thumb_path_for(desk.store.app().thumbs_dir,
                                                      lrcat::safe_lr_id(c.photo), display);
            fs::create_directories(thumb.parent_path());
            testing_support::write_file(thumb, "jpeg");
        }
    }
    // The phone's change feed up to now, to see the removals on its next page.
    auto snapshot = desk.get_json("/v1/mobile/sync/changes?limit=500");
    // The whole feed must fit in one page. Otherwise the cursor would stop before the last
    // additions and the next page would mix them with the removals.
    ASSERT_EQ(snapshot["done"], true) << snapshot.dump();
    const std::string cursor = snapshot["cursor"];

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = kept.path() / (c.photo.substr(3) + ".jpg");
        // The edited file keeps its path but no longer matches the digest. The moved one leaves
        // the stored path empty, and its sidecar stays behind.
        if (std::string(c.file) == "edited") testing_support::write_file(file, "retouched");
        if (std::string(c.file) == "moved") fs::rename(file, kept.path() / "elsewhere.jpg");
        auto answer = desk.send("DELETE", path_of(c.id));
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(json_of(answer)["state"], "deleted");
        EXPECT_EQ(json_of(answer)["file"], c.outcome);
        EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {c.photo}), 0);
        // Just the edited file is still at its path: the unchanged one was deleted and the moved
        // one is elsewhere.
        EXPECT_EQ(fs::exists(file), std::string(c.file) == "edited");
        // The sidecar goes together with a deleted file. It stays for the edited file, and also
        // for the moved one, where nothing was deleted.
        EXPECT_EQ(fs::exists(xmp::sidecar_path(file)), std::string(c.outcome) != "deleted");
        for (bool display : {false, true})
            EXPECT_FALSE(fs::exists(server::thumb_path_for(desk.store.app().thumbs_dir,
                                                           lrcat::safe_lr_id(c.photo), display)));
        // seed() added the photo to this in-memory set, so a withdrawal has to clear it as well as
        // the rows.
        EXPECT_FALSE(desk.store.app().mobile->observed.with(
            [&](auto& ids) { return ids.contains(c.photo); }));
    }
    // Two boxes per photo were seeded, so six rows must be gone along with their images.
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM detections"), 0);
    EXPECT_NE(server_tests::log_text().find(
                  "[mobile] observation 00000000-0000-4000-8000-000000000001 withdrawn: if:a out "
                  "of the library (2 box(es))"),
              std::string::npos);

    auto next = desk.get_json("/v1/mobile/sync/changes?cursor=" + cursor);
    EXPECT_EQ(next["removed"], (nlohmann::json{"if:a", "if:b", "if:c"})) << next.dump();

    // A second withdrawal changes nothing.
    const auto journal = desk.store.count("SELECT COUNT(*) FROM changes");
    // Uses the edited case: the answer repeats the stored "kept_modified", and the journal gains
    // no row that would make the phones sync again.
    auto again = desk.send("DELETE", path_of(cases[1].id));
    EXPECT_EQ(json_of(again)["file"], "kept_modified");
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM changes"), journal);
}

TEST(ObservationWithdrawal, AStoreThatFailsAnswersTheRoutesSentence) {
    ObsDesk desk;
    // The observations become a view: every read still works, no statement can change them.
    desk.store.sql("ALTER TABLE mobile_observations RENAME TO mobile_observations_hidden");
    desk.store.sql("CREATE VIEW mobile_observations AS SELECT * FROM mobile_observations_hidden");
    testing::internal::CaptureStderr();
    // Nothing was seeded, so this is an unknown id, and the write that fails is the tombstone.
    auto answer = desk.send("DELETE", path_of(obs_tests::ID));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    // The code here is "delete_failed", not the "internal" that a failed edit answers with.
    EXPECT_EQ(answer.body, R"({"error":{"code":"delete_failed","details":null,)"
                           R"("message":"the observation could not be withdrawn"}})");
    // The database's own text is kept for the log.
    EXPECT_NE(log.find("[mobile] the observation could not be withdrawn: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("Error"), std::string::npos) << log;
}

TEST(ObservationWithdrawal, AnotherPhonesObservationStays) {
    ObsDesk desk;
    desk.seed();
    // The other phone is paired, yet it gets the 404 of an unknown id, so it does not learn that
    // the observation exists.
    auto refused = desk.send("DELETE", path_of(obs_tests::ID), std::nullopt, desk.other_phone());
    EXPECT_EQ(refused.status, 404) << refused.body;
    EXPECT_EQ(json_of(refused)["error"]["code"], "observation_not_found");
    EXPECT_EQ(desk.store.count("SELECT COUNT(*) FROM images"), 1);
    // The status is still the one left by applying the observation, so the refused request did not
    // mark it deleted.
    EXPECT_EQ(
        desk.store.count("SELECT COUNT(*) FROM mobile_observations WHERE status = 'analysed'"), 1);
    // A malformed id is refused too, and leaves no tombstone to answer for it.
    EXPECT_EQ(desk.send("DELETE", path_of("x")).status, 404);
}

} // namespace withdrawal_test
