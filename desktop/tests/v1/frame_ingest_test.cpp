// Frames pushed by partners through POST /v1/frames and PUT /v1/photos/{id}/frame: refusals,
// verdicts against what was analysed before, photo identity and the move of kept boxes.
#include "desktop/v1/frame_ingest.hpp"

#include "core/havrel_link/geometry.hpp"
#include "core/inference/detector.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace frame_ingest_test {

using partner_tests::Partner;

// A JPEG as the string a form part carries. The picture has content, unlike flat_jpeg's, so the
// analysis does not pass it over as blank.
std::string pattern_jpeg(int w, int h) {
    auto bytes = fixtures::jpeg(w, h);
    return {bytes.begin(), bytes.end()};
}

// A JPEG of one even grey, which the analysis can pass over as blank. If encoding fails, the
// failure is recorded and an empty string goes back, since ASSERT cannot be used in a function
// that returns a value.
std::string flat_jpeg(std::uint32_t w, std::uint32_t h) {
    auto bytes = server::encode_thumb_from_rgba(model_fixtures::uniform_rgba(w, h, 120, 120, 120),
                                                w, h, std::max(w, h));
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A real JPEG whose frame header claims `w` x `h`.
std::string declaring(std::uint16_t w, std::uint16_t h) {
    std::string bytes = pattern_jpeg(16, 16);
    // FF C0 marks the baseline frame header. After the marker come two length bytes and one
    // precision byte, so the height starts at offset 5 and the width at 7, high byte first: 20000
    // is 0x4E20 and is written as 4E, 20. The loop bound keeps offset 8 inside the string. The
    // casts matter because char may be signed, and a plain comparison with 0xFF would then never
    // match.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        if (std::uint8_t(bytes[i]) == 0xFF && std::uint8_t(bytes[i + 1]) == 0xC0) {
            bytes[i + 5] = char(h >> 8), bytes[i + 6] = char(h & 0xFF);
            bytes[i + 7] = char(w >> 8), bytes[i + 8] = char(w & 0xFF);
            break;
        }
    return bytes;
}

// Malformed text gives a discarded value instead of a parse exception.
nlohmann::json json_of(const server::Response& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// A partner whose database already knows two Lightroom catalogs and one folder. The detector is
// left out on purpose: each test loads it when it needs frames to be analysed, because a new frame
// is answered 503 without one.
struct Desk : Partner {
    Desk() {
        sql("INSERT INTO catalogs (name, path, kind) VALUES ('Main', '/lr/Main.lrcat', "
            "'lightroom'), ('Other', '/lr/Other.lrcat', 'lightroom'), ('Birds', '/x/Birds/', "
            "'folder')");
    }

    // ASSERT leaves only this method, so a test whose model does not load goes on and fails later
    // at its first frame.
    void load_detector() {
        auto detector =
            inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
        ASSERT_TRUE(detector.has_value()) << detector.error().message;
        app().detector.set(*detector);
    }

    // Sends the image and its description as one form. A target other than /v1/frames is taken for
    // a photo's own frame address and gets a PUT.
    server::Response frame(const std::string& image, const nlohmann::json& meta,
                           const std::string& target = "/v1/frames") {
        return send_form(target == "/v1/frames" ? "POST" : "PUT", target,
                         {{"image", image}, {"meta", meta.dump()}});
    }

    // A refused open throws here, since the missing id reads as null and null does not convert to
    // a string.
    std::string open_run() { return json_of(send("POST", "/v1/analysis/runs", ""))["runId"]; }
};

// This host is incomplete on its own: it needs an external id or a photo id beside it, otherwise
// the frame is refused with external_id_required.
const nlohmann::json kMain = {{"kind", "lightroom"}, {"catalog", "Main"}};

// No detector is loaded in this test. Each case still gets its own code instead of
// models_not_ready, which shows that these checks come before the one for the models.
TEST(FrameIngest, RefusalsLeaveNothingBehind) {
    Desk desk;
    const std::string paused = desk.open_run();
    desk.send("POST", "/v1/analysis/runs/" + paused + "/pause", "");
    // Long enough on its longer side to pass the size check, so the cases that use it are refused
    // for their description alone.
    const std::string good = pattern_jpeg(1024, 768);
    struct Case {
        std::string image;
        nlohmann::json meta;
        int status;
        std::string code;
        // Cases that leave this out expect the answer's details to be null, and the loop compares
        // that too.
        nlohmann::json details = nullptr;
    };
    // Many cases have more than one thing wrong, so they also fix the order of the checks. The
    // 799-pixel frame, one under the limit, has no external id either but is reported as too
    // small. Both Havrel cases carry a reference whose last group has eleven digits instead of
    // twelve, and the missing source id is reported first. "/x/Birds2/a.jpg" begins with the
    // letters of "/x/Birds" but lies in another folder, so comparing the start of the text without
    // the separator would wrongly accept it.
    const std::vector<Case> cases = {
        {pattern_jpeg(799, 799),
         {{"host", kMain}},
         422,
         "frame_too_small",
         {{"height", 799}, {"minLongEdge", 800}, {"width", 799}}},
        {good, nlohmann::json::object(), 400, "host_kind_required"},
        {good,
         {{"host", kMain}, {"basis", "x"}},
         400,
         "unknown_basis",
         {{"allowed",
           {"host_preview", "havrel_thumbnail", "embedded_preview", "c1_hq_preview", "master"}}}},
        {good,
         {{"host", kMain}, {"run_id", paused}},
         409,
         "run_not_active",
         {{"control", "pause"}, {"state", "paused"}}},
        {good, {{"host", kMain}, {"run_id", "0000000000000000"}}, 404, "run_not_found"},
        {declaring(20000, 20000), {{"host", kMain}}, 422, "frame_undecodable"},
        {"not a jpeg", {{"host", kMain}}, 422, "frame_undecodable"},
        {good,
         {{"host", {{"kind", "folder"}, {"catalog", "Main"}}}},
         409,
         "host_kind_mismatch",
         {{"catalogKind", "lightroom"}}},
        {good,
         {{"host", {{"kind", "lightroom"}, {"catalog", "Nowhere"}}}},
         404,
         "source_not_found"},
        {good, {{"host", kMain}}, 400, "external_id_required"},
        {good, {{"host", {{"kind", "folder"}, {"catalog", "Birds"}}}}, 400, "master_path_required"},
        {good,
         {{"host", {{"kind", "folder"}, {"catalog", "Birds"}}},
          {"master", {{"path", "/x/Birds2/a.jpg"}}}},
         422,
         "path_outside_source"},
        {good,
         {{"host", {{"kind", "havrel"}}}, {"havrel_ref", "0f8fad5b-d9cb-469f-a165-70867728950"}},
         400,
         "havrel_source_uuid_required"},
        {good,
         {{"host", {{"kind", "havrel"}, {"havrel_source_uuid", "src-9"}}},
          {"havrel_ref", "0f8fad5b-d9cb-469f-a165-70867728950"}},
         400,
         "havrel_ref_invalid"},
    };
    for (const Case& c : cases) {
        auto answer = desk.frame(c.image, c.meta);
        EXPECT_EQ(answer.status, c.status) << c.code << ": " << answer.body;
        auto body = json_of(answer);
        EXPECT_EQ(body["error"]["code"], c.code) << answer.body;
        EXPECT_EQ(body["error"]["details"], c.details) << c.code;
    }
    // Without the token the frame is refused before its body is read.
    server::Request bare;
    // This request goes straight to the router, because the fixture's own helpers are used for the
    // requests that are let in.
    bare.method = "POST";
    bare.target = bare.path = "/v1/frames";
    bare.headers = {{"host", "127.0.0.1:3947"},
                    {"content-type", "multipart/form-data; boundary=b"}};
    EXPECT_EQ(desk.router->handle(bare).status, 401);
    EXPECT_EQ(desk.rows("SELECT COUNT(*) FROM images"), (std::vector<std::string>{"[0]"}));
    // One of the refused frames named the paused run, and its counter still stands at zero:
    // refused frames are not counted as done.
    EXPECT_EQ(desk.rows("SELECT COALESCE(SUM(done), 0) FROM api_runs"),
              (std::vector<std::string>{"[0]"}));
}

TEST(FrameIngest, MasterPathsLeavingTheirFolderAreRefused) {
    Desk desk;
    // Needed for the accepted paths, which would otherwise be answered 503 instead of 202.
    desk.load_detector();
    testing_support::TempDir dir;
    const std::filesystem::path declared = dir.path() / "declared";
    std::filesystem::create_directories(declared / "sub");
    { std::ofstream(dir.path() / "victim.jpg") << "not the user's photo"; }
    // The two links sit inside the declared folder but lead out of it, one to a file and one to
    // the parent directory.
    std::filesystem::create_symlink(dir.path() / "victim.jpg", declared / "link.jpg");
    std::filesystem::create_directory_symlink(dir.path(), declared / "up");
    // The folder is stored without a trailing slash here, while Birds has one, so both spellings
    // are exercised.
    desk.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Declared', ?, 'folder')",
             {declared.string()});
    const std::string image = pattern_jpeg(1024, 768);
    const std::string root = declared.string();
    struct Case {
        std::string path;
        int status;
    };
    // Every path starts with the declared root, so comparing text alone would accept them all.
    // What counts is where the path ends up once dots and links are resolved: "/sub/./../a.jpg"
    // comes back to the root and is accepted. Neither accepted file exists on disk, so a master
    // does not have to be present.
    const Case cases[] = {
        {root + "/../victim.jpg", 422},
        {root + "/sub/../../victim.jpg", 422},
        {root + "/link.jpg", 422},
        {root + "/up/victim.jpg", 422},
        {root + "/sub/./../a.jpg", 202},
        {root + "/sub/b.jpg", 202},
    };
    for (const Case& c : cases) {
        const nlohmann::json meta = {{"host", {{"kind", "folder"}, {"catalog", "Declared"}}},
                                     {"master", {{"path", c.path}}}};
        auto answer = desk.frame(image, meta);
        EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
        if (c.status == 422) {
            EXPECT_EQ(json_of(answer)["error"]["code"], "path_outside_source") << c.path;
        }
    }
}

TEST(FrameIngest, VerdictsSkipWhatDidNotChange) {
    Desk desk;
    // Each frame below names this run, so its counter shows at the end which answers were counted.
    const std::string run = desk.open_run();
    const std::string image = pattern_jpeg(1600, 1200);
    // The description is changed step by step through the test. Each frame therefore differs from
    // the one before only in what was just set.
    nlohmann::json meta = {
        {"host", {{"kind", "lightroom"}, {"catalog", "Main"}, {"external_id", "42"}}},
        {"run_id", run},
        {"render_sig", "s1"},
        {"render_sig_kind", "lr_develop"},
        {"basis", "host_preview"}};

    // No detector: a new frame cannot be analysed.
    auto early = desk.frame(image, meta);
    EXPECT_EQ(early.status, 503) << early.body;
    EXPECT_EQ(json_of(early)["error"]["code"], "models_not_ready");

    desk.load_detector();
    auto first = desk.frame(image, meta);
    ASSERT_EQ(first.status, 202) << first.body;
    // Checked on the raw text, since parsing would sort the keys.
    EXPECT_EQ(partner_tests::key_order(first.body),
              (std::vector<std::string>{"analysed", "catalog", "control", "created", "photoId",
                                        "rev", "verdict"}));
    auto doc = json_of(first);
    EXPECT_EQ(doc["created"], true);
    EXPECT_EQ(doc["photoId"], "42");
    EXPECT_EQ(doc["catalog"], "Main");
    EXPECT_GE(doc["rev"].get<int>(), 1);
    // A frame sent without geometry is stored with the default one rather than null. The hash is
    // kept as its sixteen-digit text.
    EXPECT_EQ(
        desk.rows("SELECT frame_basis, frame_w, frame_h, frame_geometry, length(frame_phash), "
                  "s.source FROM images i JOIN sessions s ON s.id = i.session_id"),
        (std::vector<std::string>{
            nlohmann::json::array({"host_preview", 1600, 1200,
                                   havrel_link::geometry_json(havrel_link::Geometry{}), 16,
                                   "havrel"})
                .dump()}));

    // The stamp already matches, so nothing is analysed: the status is 200 instead of 202, the
    // revision stays the same and the answer has no catalog key.
    auto same_sig = desk.frame(image, meta);
    ASSERT_EQ(same_sig.status, 200) << same_sig.body;
    EXPECT_EQ(json_of(same_sig).dump(), nlohmann::json({{"analysed", false},
                                                        {"control", "run"},
                                                        {"created", false},
                                                        {"photoId", "42"},
                                                        {"rev", doc["rev"]},
                                                        {"verdict", "same_render_sig"}})
                                            .dump());

    // A stamp of a kind not stored yet: the pixels decide, and the stamp is kept.
    meta["render_sig_kind"] = "other";
    EXPECT_EQ(json_of(desk.frame(image, meta))["verdict"], "same_pixels");
    // Stamps are kept one per kind, side by side. The new kind did not replace the old one, so a
    // later frame can match on either.
    EXPECT_EQ(desk.rows("SELECT kind, sig FROM image_render_sigs ORDER BY kind"),
              (std::vector<std::string>{R"(["lr_develop","s1"])", R"(["other","s1"])"}));

    // Unloaded models do not stop a frame that needs no analysis.
    desk.app().detector.set(nullptr);
    // The "other" stamp was stored by the previous frame, so this one is settled before a detector
    // is needed.
    EXPECT_EQ(desk.frame(image, meta).status, 200);
    desk.load_detector();

    // Force has the frame analysed again although both its stamp and its pixels match. The photo
    // is not created anew, but its revision goes up.
    meta["force"] = true;
    auto forced = desk.frame(image, meta);
    ASSERT_EQ(forced.status, 202) << forced.body;
    EXPECT_EQ(json_of(forced)["created"], false);
    EXPECT_GT(json_of(forced)["rev"].get<int>(), doc["rev"].get<int>());
    // Six frames were sent so far. The first got a 503 and does not count; the two analysed and
    // the three skipped ones do, which makes five.
    EXPECT_EQ(desk.get_json("/v1/analysis/runs/" + run)["done"], 5);

    // The same id under another catalog is refused, except for Havrel hosts.
    meta["host"]["catalog"] = "Other";
    auto foreign = desk.frame(image, meta);
    EXPECT_EQ(foreign.status, 409);
    EXPECT_EQ(json_of(foreign)["error"]["details"].dump(), R"({"catalog":"Main","photoId":"42"})");
    EXPECT_EQ(desk.rows("SELECT COUNT(*) FROM images"), (std::vector<std::string>{"[1]"}));
    // Only the first and the forced frame were analysed. The skipped ones and the refused one left
    // no such entry in the journal.
    EXPECT_EQ(desk.rows("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'"),
              (std::vector<std::string>{"[2]"}));
}

TEST(FrameIngest, PhotoIdsFollowTheHost) {
    Desk desk;
    desk.load_detector();
    const std::string image = pattern_jpeg(1024, 768);
    // A folder photo's id is computed from the folder relative to the source, the full path and
    // these three file facts, so the expected id below is built from the same values.
    const nlohmann::json master = {
        {"path", "/x/Birds/2024/06/a.jpg"}, {"ino", 7}, {"mtime", 99}, {"size", 1234}};
    struct Case {
        nlohmann::json meta;
        std::string target;
        std::string photo_id;
    };
    // The cases run in order on one database, and the second relies on the photo made by the
    // first. It needs force, because the same picture would otherwise be answered 200 and the loop
    // expects 202. A Havrel reference is trimmed and lower-cased before it gets its "hv:" prefix.
    // A photo id given in the description is used as it stands, and the id in a PUT address comes
    // before the one in the description.
    const std::vector<Case> cases = {
        {{{"host", {{"kind", "folder"}, {"catalog", "Birds"}}}, {"master", master}},
         "/v1/frames",
         source_scan::new_folder_lr_id("2024/06", "/x/Birds/2024/06/a.jpg", 7, 99, 1234)},
        // A path already stored keeps its photo.
        {{{"host", {{"kind", "folder"}, {"catalog", "Birds"}}},
          {"master", master},
          {"force", true}},
         "/v1/frames",
         source_scan::new_folder_lr_id("2024/06", "/x/Birds/2024/06/a.jpg", 7, 99, 1234)},
        {{{"host", {{"kind", "havrel"}, {"havrel_source_uuid", "src-1"}}},
          {"havrel_ref", "  0F8FAD5B-D9CB-469F-A165-70867728950E "}},
         "/v1/frames",
         "hv:0f8fad5b-d9cb-469f-a165-70867728950e"},
        {{{"host", {{"kind", "apple"}, {"label", "Library"}, {"external_id", "X/L0"}}},
          {"master", {{"path", "/Pictures/L0.heic"}}}},
         "/v1/frames",
         "ap:X/L0"},
        {{{"host", {{"kind", "folder"}, {"catalog", "Birds"}}}, {"photo_id", "kept-1"}},
         "/v1/frames",
         "kept-1"},
        {{{"host", kMain}, {"photo_id", "elsewhere"}}, "/v1/photos/put-1/frame", "put-1"},
    };
    for (const Case& c : cases) {
        auto answer = desk.frame(image, c.meta, c.target);
        ASSERT_EQ(answer.status, 202) << c.meta.dump() << ": " << answer.body;
        EXPECT_EQ(json_of(answer)["photoId"], c.photo_id) << c.meta.dump();
        // Every case but the second one makes its photo.
        EXPECT_EQ(json_of(answer)["created"], &c != &cases[1]) << c.meta.dump();
    }
    // Only a folder's master is the photo's own file.
    EXPECT_EQ(desk.rows("SELECT lr_path FROM images WHERE lr_path IS NOT NULL"),
              (std::vector<std::string>{R"(["/x/Birds/2024/06/a.jpg"])"}));
    // The reference is stored exactly as it was sent, blanks and capitals included, although the
    // photo id made from it is normalised.
    EXPECT_EQ(
        desk.rows("SELECT app, ref FROM external_refs"),
        (std::vector<std::string>{R"(["havrel","  0F8FAD5B-D9CB-469F-A165-70867728950E "])"}));
    // The Havrel host declared its source once; the second frame finds it.
    auto again = desk.frame(image, cases[2].meta);
    // The same picture without force is skipped, so the 200 also shows that the second frame found
    // the photo of the first.
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(desk.rows("SELECT COUNT(*) FROM catalogs WHERE kind = 'havrel'"),
              (std::vector<std::string>{"[1]"}));
}

TEST(FrameIngest, KeptBoxesMoveWithTheFrameGeometry) {
    Desk desk;
    desk.load_detector();
    // A folder photo's raw master: a flat frame of it is passed over by the analysis.
    nlohmann::json meta = {{"host", {{"kind", "folder"}, {"catalog", "Birds"}}},
                           {"photo_id", "geo-1"},
                           {"master", {{"path", "/x/Birds/geo-1.NEF"}, {"width", 6000}}}};
    ASSERT_EQ(desk.frame(pattern_jpeg(1600, 1200), meta).status, 202);
    // Places a box by hand while the stored geometry is still the whole picture. Being validated,
    // it is one that a new analysis has to keep.
    desk.sql("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, state) SELECT id, "
             "0.5, 0.5, 0.2, 0.2, 'validated' FROM images WHERE lr_id = 'geo-1'");
    // Reads the validated box only, because the analyses in between may add detections of their
    // own.
    const auto box = [&] {
        // In thousandths: the stored coordinates are single precision.
        return desk.rows("SELECT CAST(round(bbox_x * 1000) AS BIGINT), CAST(round(bbox_y * "
                         "1000) AS BIGINT), CAST(round(bbox_w * 1000) AS BIGINT) FROM "
                         "detections d JOIN images i ON i.id = d.image_id WHERE i.lr_id = "
                         "'geo-1' AND d.state = 'validated'");
    };
    const auto stored_geometry = [&] {
        return desk.rows("SELECT frame_geometry FROM images WHERE lr_id = 'geo-1'");
    };

    // An edited frame cropped to the right half: the box moves into the crop.
    meta["edited"] = true;
    // The crop reads x, y, width and height as shares of the whole picture. A point moves to (x -
    // 0.5) / 0.5 and a width is divided by 0.5, while the vertical values stay as they are.
    meta["geometry"] = {{"crop", "0.5:0:0.5:1"}};
    // The picture is the same file as before, so force makes sure that this frame is analysed
    // again.
    meta["force"] = true;
    ASSERT_EQ(desk.frame(pattern_jpeg(1600, 1200), meta).status, 202);
    // Traced through the crop: x is (0.5 - 0.5) / 0.5 = 0, y stays 0.5 and the width becomes 0.2 /
    // 0.5 = 0.4.
    EXPECT_EQ(box(), (std::vector<std::string>{R"([0,500,400])"}));
    // The name is taken from the master's path. No height was sent, so it stays null instead of
    // being worked out from the frame.
    EXPECT_EQ(desk.rows("SELECT master_name, master_w, master_h, lr_path FROM images"),
              (std::vector<std::string>{R"(["geo-1.NEF",6000,null,"/x/Birds/geo-1.NEF"])"}));
    EXPECT_EQ(stored_geometry(),
              (std::vector<std::string>{
                  R"(["{\"crop\":\"0.5:0:0.5:1\",\"rotation\":0,\"straighten\":0.0}"])"}));

    // A blank frame back to the whole picture is not analysed, yet boxes and geometry agree.
    meta["edited"] = false;
    // The description still holds the crop, but with edited false it is not applied and the frame
    // counts as the whole picture.
    auto blank = desk.frame(flat_jpeg(1600, 1200), meta);
    EXPECT_EQ(blank.status, 422) << blank.body;
    EXPECT_EQ(json_of(blank)["error"]["code"], "not_analysed");
    // The way back undoes the crop: x is 0.5 + 0 * 0.5 = 0.5 and the width is 0.4 * 0.5 = 0.2. The
    // 422 does not roll this back. If only the geometry or only the box were stored, the next
    // frame would move the box from the wrong starting point.
    EXPECT_EQ(box(), (std::vector<std::string>{R"([500,500,200])"}));
    EXPECT_EQ(stored_geometry(),
              (std::vector<std::string>{
                  R"(["{\"crop\":\"0:0:1:1\",\"rotation\":0,\"straighten\":0.0}"])"}));

    // The next frame of the same geometry moves nothing again.
    ASSERT_EQ(desk.frame(pattern_jpeg(1600, 1200), meta).status, 202);
    // The stored geometry already matches this frame's, so the box keeps its place. Applying the
    // move once per frame rather than once per change would shift it each time.
    EXPECT_EQ(box(), (std::vector<std::string>{R"([500,500,200])"}));
}

} // namespace frame_ingest_test
