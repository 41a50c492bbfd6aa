// POST "/keyword-check" and "/keyword-check/resolve" over the real loopback server, on a
// generated catalog whose photos carry species keywords.
#include "desktop/keywords/keyword_check_routes.hpp"

#include "desktop/tests/keywords/tools/keyword_tools_fixture.hpp"

#include <gtest/gtest.h>

namespace keyword_check_routes_test {

using keyword_tools_fixture::json;
using keyword_tools_fixture::KeywordToolsServer;

// Photo ids of the generated catalog: 1 = G-1, 2 = G-2, ... (8 is G-8, 9 is G-9).
const char* const kCheckKeywords =
    "INSERT INTO AgLibraryKeyword VALUES (300, NULL, 'Parus major'), (301, NULL, 'Wrenlo Tree Of Life'), "
    "(302, 301, 'Cyanistes caeruleus'), (303, NULL, 'Birds'), (304, 303, 'Blue Tit'), (305, NULL, 'Tits'), "
    "(306, 305, 'Parus major'), (307, 306, 'male');"
    "INSERT INTO AgLibraryKeywordImage VALUES (1, 300), (1, 302), (2, 306), (2, 307), (3, 304), (4, 300), "
    "(4, 304), (5, 300), (6, 300), (8, 300), (9, 300);";

// The raw string needs a delimiter of its own: the label ends in a parenthesis followed by a
// quote, which would close a plain R"( literal.
const char* const kBlueTit90 = R"j([{"label":"Cyanistes caeruleus (Blue Tit)","confidence":0.9}])j";

// Detections are added in a fixed order, and the whole-answer test hard-codes ids that follow from
// it: G-3 gets 3, G-8 gets 9, and the first one a test adds afterwards gets 11. Adding or moving a
// detection in the constructor shifts those ids.
struct CheckFixture {
    KeywordToolsServer server{{.keyword_sql = {kCheckKeywords}}};
    // Ids of the detections behind the three rows the check should report. The other detections
    // give no row, so their ids are not kept.
    std::int64_t g1 = 0, g3 = 0, g8 = 0;

    CheckFixture() {
        // Keyword Parus major (its path under the application's root is not the user's); the
        // only detection puts the Blue Tit first at 0.9.
        g1 = server.add_detection(
            "G-1", "to_review",
            R"j([{"label":"Cyanistes caeruleus (Blue Tit)","confidence":0.9},{"label":"Periparus ater","confidence":0.05}])j");
        // The keyword species is the first candidate: confirmed.
        server.add_detection("G-2", "to_review", R"([{"label":"Parus major","confidence":0.6}])");
        // Keyword Blue Tit (a common name) against a validation as Parus major.
        g3 = server.add_detection("G-3", "validated", kBlueTit90, "Parus major (Great Tit)");
        // Two species in the keywords: not checked.
        server.add_detection("G-4", "to_review", kBlueTit90);
        // Below the threshold, or rejected: not listed at all.
        server.add_detection("G-5", "to_review", kBlueTit90, std::nullopt, 0.2);
        // Same keyword and candidates as a contradicted photo, so the state alone keeps G-9 out of
        // the count.
        server.add_detection("G-9", "rejected", kBlueTit90);
        // One of two detections names the keyword species: no row.
        server.add_detection("G-6", "to_review", R"([{"label":"Cyanistes caeruleus","confidence":0.95}])");
        // The other box contradicts the keyword at 0.95, but one box naming the keyword species
        // first clears the whole photo. It still counts as checked.
        server.add_detection("G-6", "to_review", R"([{"label":"Parus major","confidence":0.7}])");
        // The geo-ranked list counts: the keyword species second at 0.09.
        g8 = server.add_detection("G-8", "to_review", R"([{"label":"Pica pica","confidence":0.99}])");
        // Set after the insert, so the row holds both lists. The plain list's Pica pica at 0.99
        // must not show up in the answer: the reported label and confidence come from this one.
        server.sql("UPDATE detections SET candidates_geo = ? WHERE id = ?",
                   {R"([{"label":"Cyanistes caeruleus","confidence":0.9},{"label":"Parus major","confidence":0.09}])",
                    g8});
        // A catalog whose file is gone, with a shown detection.
        server.add_detection("GX-1", "to_review", "[]", std::nullopt, 0.9, "Gone");
    }
};

// Five photos count as checked: G-1, G-2, G-3, G-6 and G-8. G-2 and G-6 agree with their keyword,
// which leaves three rows, while G-4, G-5 and G-9 are in neither number.
TEST(KeywordCheckRoutes, RowsOfContradictedPhotosAcrossCatalogs) {
    CheckFixture f;
    testing::internal::CaptureStderr();
    json all = f.server.call("/keyword-check", json::object());
    // Ends the capture before the first ASSERT. An early return with the capture still open would
    // make the next CaptureStderr abort the test program.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(all["checked"], 5);
    EXPECT_EQ(all["total"], 3);
    // A catalog that cannot be opened is named here, and the rows of the others are still
    // answered.
    EXPECT_EQ(all["unreadable"], json::array({"Gone"}));
    ASSERT_EQ(all["rows"].size(), 3u) << all.dump();

    // The validation decides over the candidates: the box's 0.9 candidate agrees with the keyword,
    // but Parus major was validated. A validated box counts as 1.0, so this row comes before the
    // two at 0.9.
    const json& confirmed = all["rows"][0];
    EXPECT_EQ(confirmed["lrId"], "G-3");
    EXPECT_EQ(confirmed["detectionId"], f.g3);
    EXPECT_EQ(confirmed["confirmed"], true);
    EXPECT_EQ(confirmed["keyword"], "Blue Tit");
    // The path runs from the top keyword down to the photo's own, here 303 then 304.
    EXPECT_EQ(confirmed["keywordPaths"], json::parse(R"([["Birds","Blue Tit"]])"));
    EXPECT_EQ(confirmed["keywordSpecies"], "Cyanistes caeruleus");
    EXPECT_EQ(confirmed["keywordLabel"], "Cyanistes caeruleus (Blue Tit)");
    EXPECT_EQ(confirmed["wrenloLabel"], "Parus major (Great Tit)");
    EXPECT_EQ(confirmed["confidence"], 1.0);

    const json& g1 = all["rows"][1];
    // Comparing the whole object also catches a missing or extra field. The keyword label is taken
    // from the answer itself, since its common name comes from the taxonomy; the prefix check
    // below covers it. One path is expected, because keyword 302 sits under the application's
    // root.
    EXPECT_EQ(g1, (json{{"lrId", "G-1"},
                        {"catalog", "Main"},
                        {"detectionId", f.g1},
                        {"boxes", 1},
                        {"confirmed", false},
                        {"keyword", "Parus major"},
                        {"keywordPaths", json::parse(R"([["Parus major"]])")},
                        {"keywordSpecies", "Parus major"},
                        {"keywordLabel", g1["keywordLabel"]},
                        {"wrenloLabel", "Cyanistes caeruleus (Blue Tit)"},
                        {"confidence", 0.9},
                        {"keywordRank", nullptr},
                        {"keywordConfidence", nullptr}}));
    EXPECT_TRUE(g1["keywordLabel"].get<std::string>().starts_with("Parus major (")) << g1.dump();

    const json& g8 = all["rows"][2];
    EXPECT_EQ(g8["lrId"], "G-8");
    EXPECT_EQ(g8["wrenloLabel"], "Cyanistes caeruleus");
    // Ranks count from 1. Being listed second at 0.09 does not clear the photo, it only fills
    // these two fields; G-1, whose candidates lack the keyword species, has null in both.
    EXPECT_EQ(g8["keywordRank"], 2);
    EXPECT_EQ(g8["keywordConfidence"], 0.09);

    EXPECT_NE(log.find("[keywords] I456 check: Gone unreadable: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Quiet"), std::string::npos) << "a catalog without shown detections is not opened";
    EXPECT_NE(log.find("[keywords] I456 check (all Lightroom catalogs): 5 photo(s) keyworded with one "
                       "species, 3 contradicted"),
              std::string::npos)
        << log;

    // A blank name checks every catalog; one catalog by name; the refusals.
    EXPECT_EQ(f.server.call("/keyword-check", {{"catalog", "  "}})["total"], 3);
    // Naming a catalog limits the check to it, so Gone is no longer reported as unreadable
    // although its file is still missing.
    json main = f.server.call("/keyword-check", {{"catalog", "Main"}});
    EXPECT_EQ(main["total"], 3);
    EXPECT_EQ(main["unreadable"], json::array());
    // Asked for by name, the unreadable catalog is still an ok answer with no rows, unlike the two
    // refusals below.
    json gone = f.server.call("/keyword-check", {{"catalog", "Gone"}});
    EXPECT_EQ(gone["ok"], true);
    EXPECT_EQ(gone["unreadable"], json::array({"Gone"}));
    EXPECT_EQ(gone["rows"], json::array());
    EXPECT_EQ(f.server.call("/keyword-check", {{"catalog", "Folder"}}),
              (json{{"ok", false}, {"error", "not_lightroom"}}));
    EXPECT_EQ(f.server.call("/keyword-check", {{"catalog", "Nope"}}),
              (json{{"ok", false}, {"error", "unknown_catalog"}}));
    // A catalog of the wrong type is refused by HTTP status, whereas a well-formed but unsuitable
    // name gets an error code in the answer.
    EXPECT_EQ(f.server.post("/keyword-check", R"({"catalog":3})").status, 422);
}

TEST(KeywordCheckRoutes, ResolveRemovesPathsAndDismissesOnce) {
    CheckFixture f;
    testing::internal::CaptureStderr();
    // The empty path is skipped, so two entries count as one removal. The species is sent with its
    // common name to show that the stored key drops it.
    json first = f.server.call("/keyword-check/resolve", {{"lrId", "G-1"},
                                                         {"keywordSpecies", "Parus major (Great Tit)"},
                                                         {"removePaths", json::parse(R"([[], ["Parus major"]])")}});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, (json{{"ok", true}, {"removed", 1}}));
    EXPECT_NE(log.find("[keywords] I456 wrong keyword « Parus major (Great Tit) » removed from G-1 (1 path(s))"),
              std::string::npos)
        << log;
    // The plug-in is not connected: the removal waits for the catalog.
    auto parked = f.server.sql("SELECT count(*) FROM pending_keywords WHERE lr_id = 'G-1' AND op = 'remove'");
    EXPECT_EQ(parked.get_int64(0, 0), 1);

    testing::internal::CaptureStderr();
    // The bare species gives the same key as the labelled one before, so the ignored list does not
    // grow. Without removePaths nothing is removed and no removal is logged.
    json again = f.server.call("/keyword-check/resolve", {{"lrId", "G-1"}, {"keywordSpecies", "Parus major"}});
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(again, (json{{"ok", true}, {"removed", 0}}));
    EXPECT_EQ(quiet.find("wrong keyword"), std::string::npos) << quiet;
    auto stored = f.server.sql("SELECT value FROM settings WHERE key = 'keyword_check_ignored'");
    // An entry is the photo id, a bar and the species without its common name. Later checks match
    // on this text, so changing its form would bring dismissed findings back.
    EXPECT_EQ(stored.get_text(0, 0), R"(["G-1|Parus major"])");

    // The dismissed finding is left out of later checks.
    json after = f.server.call("/keyword-check", json::object());
    // A dismissed photo leaves the checked count as well as the rows: 5 becomes 4 and 3 becomes 2.
    EXPECT_EQ(after["checked"], 4);
    EXPECT_EQ(after["total"], 2);
    for (const auto& row : after["rows"]) EXPECT_NE(row["lrId"], "G-1");

    // In turn: no photo id, a text where the list of paths belongs, and a number inside a path.
    for (const char* body : {R"({"keywordSpecies":"Parus major"})", R"({"lrId":"G-2","keywordSpecies":"x","removePaths":"a"})",
                             R"({"lrId":"G-2","keywordSpecies":"x","removePaths":[[1]]})"})
        EXPECT_EQ(f.server.post("/keyword-check/resolve", body).status, 422) << body;
    // The refused bodies name G-2 and species x, so a handler that stored the dismissal before
    // checking the paths would leave a second entry here.
    EXPECT_EQ(f.server.sql("SELECT value FROM settings WHERE key = 'keyword_check_ignored'").get_text(0, 0),
              R"(["G-1|Parus major"])");

    // Texts of the request reach the log escaped: they cannot start a line of their own.
    testing::internal::CaptureStderr();
    // This id holds a real line break. The log must show it as a backslash and an n, which is what
    // the doubled backslash below looks for.
    f.server.call("/keyword-check/resolve", {{"lrId", "G-2\n[wrenlo] forged"},
                                             {"keywordSpecies", "Pica pica"},
                                             {"removePaths", json::parse(R"([["Pica pica"]])")}});
    const std::string escaped = testing::internal::GetCapturedStderr();
    EXPECT_NE(escaped.find("removed from G-2\\n[wrenlo] forged (1 path(s))"), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find("\n[wrenlo] forged"), std::string::npos) << escaped;
}

// The whole answer as written, with a photo of two contradicting boxes (the surer one reported)
// and a confirmed box whose validation is blank (judged on its candidates).
TEST(KeywordCheckRoutes, TheWholeAnswerAsWritten) {
    CheckFixture f;
    // Gets id 11 and becomes the reported box of G-1, since 0.97 beats the 0.9 of the fixture's
    // own detection. The photo therefore moves ahead of G-8.
    f.server.add_detection("G-1", "to_review", R"j([{"label":"Pica pica (Magpie)","confidence":0.97}])j");
    // Were the blank validation taken as a confirmation, this box would count as 1.0 and be the
    // one reported. Judged on its candidate at 0.85 it only raises the box count to 3.
    f.server.add_detection("G-1", "validated", R"([{"label":" Sitta europaea ","confidence":0.85}])", "  ");
    const json all = f.server.call("/keyword-check", {{"catalog", "Main"}});
    // Comparing the text rather than the parsed value pins the key order and the number format: as
    // JSON values 1.0 and 1 would compare equal.
    EXPECT_EQ(all.dump(),
              R"j({"checked":5,"ok":true,"rows":[{"boxes":1,"catalog":"Main","confidence":1.0,"confirmed":true,"detectionId":3,"keyword":"Blue Tit","keywordConfidence":null,"keywordLabel":"Cyanistes caeruleus (Blue Tit)","keywordPaths":[["Birds","Blue Tit"]],"keywordRank":null,"keywordSpecies":"Cyanistes caeruleus","lrId":"G-3","wrenloLabel":"Parus major (Great Tit)"},)j"
              R"j({"boxes":3,"catalog":"Main","confidence":0.97,"confirmed":false,"detectionId":11,"keyword":"Parus major","keywordConfidence":null,"keywordLabel":"Parus major (Great Tit)","keywordPaths":[["Parus major"]],"keywordRank":null,"keywordSpecies":"Parus major","lrId":"G-1","wrenloLabel":"Pica pica (Magpie)"},)j"
              R"j({"boxes":1,"catalog":"Main","confidence":0.9,"confirmed":false,"detectionId":9,"keyword":"Parus major","keywordConfidence":0.09,"keywordLabel":"Parus major (Great Tit)","keywordPaths":[["Parus major"]],"keywordRank":2,"keywordSpecies":"Parus major","lrId":"G-8","wrenloLabel":"Cyanistes caeruleus"}],"total":3,"unreadable":[]})j");
}

// Rows of one confidence: catalogs in name order, then photos by id, whatever order the photos
// were added in; a surer row first whatever its catalog.
TEST(KeywordCheckRoutes, EqualConfidencesInCatalogThenPhotoOrder) {
    KeywordToolsServer server({.keyword_sql = {"INSERT INTO AgLibraryKeyword VALUES (300, NULL, 'Parus major');"
                                               "INSERT INTO AgLibraryKeywordImage VALUES (1, 300), (2, 300), "
                                               "(3, 300), (4, 300), (5, 300), (6, 300);"}});
    // A second catalog on the same file: its photos are other ones of that file.
    const auto main = server.sql("SELECT path FROM catalogs WHERE name = 'Main'");
    ASSERT_EQ(main.row_count(), 1u);
    // Both catalogs now read the same keywords, so photos of either can be contradicted alike and
    // only the ordering differs.
    server.sql("UPDATE catalogs SET path = ? WHERE name = 'Quiet'", {*main.get_text(0, 0)});
    // Quiet is filled before Main and G-3 before G-1, so rows left in insertion order would fail
    // the test.
    server.add_detection("G-3", "to_review", kBlueTit90, std::nullopt, 0.9, "Quiet");
    server.add_detection("G-1", "to_review", kBlueTit90, std::nullopt, 0.9, "Quiet");
    for (const char* lr_id : {"G-6", "G-2", "G-5"}) server.add_detection(lr_id, "to_review", kBlueTit90);
    // The row's confidence is the candidate's 0.95, not the detection's own 0.9, and that puts a
    // Quiet photo ahead of the Main ones.
    server.add_detection("G-4", "to_review", R"j([{"label":"Cyanistes caeruleus","confidence":0.95}])j", std::nullopt,
                         0.9, "Quiet");
    const json all = server.call("/keyword-check", json::object());
    std::vector<std::string> order;
    for (const auto& row : all["rows"])
        order.push_back(row["lrId"].get<std::string>() + " " + row["catalog"].get<std::string>() + " " +
                        row["wrenloLabel"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"G-4 Quiet Cyanistes caeruleus", "G-2 Main Cyanistes caeruleus (Blue Tit)",
                                                "G-5 Main Cyanistes caeruleus (Blue Tit)",
                                                "G-6 Main Cyanistes caeruleus (Blue Tit)",
                                                "G-1 Quiet Cyanistes caeruleus (Blue Tit)",
                                                "G-3 Quiet Cyanistes caeruleus (Blue Tit)"}));
    EXPECT_EQ(all["checked"], 6);
    EXPECT_EQ(all["total"], 6);
}

// A catalog large enough to be judged in two parts at once: every photo keyworded Parus major;
// photo n's box puts the Blue Tit first (n % 3 = 0), the keyword species (1), or a Magpie with
// the keyword species at 0.05 (2); the surest rows come from either part.
TEST(KeywordCheckRoutes, LargeCatalogAnswersAsOneList) {
    // The generated photos have catalog ids from 3000000 up, so the keyword goes to the 5000 added
    // ones alone.
    KeywordToolsServer server(
        {.keyword_sql = {"INSERT INTO AgLibraryKeyword VALUES (300, NULL, 'Parus major');"
                         "INSERT INTO AgLibraryKeywordImage SELECT id_local, 300 FROM Adobe_images "
                         "WHERE id_local >= 3000000;"},
         .big_photos = 5000});
    server.sql("INSERT INTO images (lr_id, catalog) SELECT 'BIG-' || i, 'Main' FROM range(5000) t(i)");
    // Remainders 0 and 1 each occur 1667 times in 0 to 4999, remainder 2 occurs 1666 times. The
    // middle group agrees with its keyword, so 1667 + 1666 = 3333 photos are contradicted.
    server.sql("INSERT INTO detections (image_id, state, rtdetr_confidence, candidates) SELECT id, 'to_review', 0.9, "
               "CASE CAST(substr(lr_id, 5) AS INTEGER) % 3 "
               "WHEN 0 THEN '[{\"label\":\"Cyanistes caeruleus (Blue Tit)\",\"confidence\":0.9}]' "
               "WHEN 1 THEN '[{\"label\":\"Parus major\",\"confidence\":0.6}]' "
               "ELSE '[{\"label\":\"Pica pica (Magpie)\",\"confidence\":0.85},{\"label\":\"Parus major\","
               "\"confidence\":0.05}]' END FROM images WHERE catalog = 'Main'");
    // The bulk insert returns no ids, so the one expected in the third row is looked up.
    const auto first = server.sql("SELECT d.id FROM detections d JOIN images i ON i.id = d.image_id "
                                  "WHERE i.lr_id = 'BIG-0'");
    ASSERT_EQ(first.row_count(), 1u);
    const std::int64_t big0 = *first.get_int64(0, 0);
    // 4998 and 5 have remainders 0 and 2, so both photos are contradicted already: the extra boxes
    // change their rank and box count but not the total. They lie near opposite ends of the
    // catalog, so the top two rows need both parts merged.
    const std::int64_t late = server.add_detection("BIG-4998", "validated", kBlueTit90, "Sitta europaea");
    const std::int64_t early = server.add_detection("BIG-5", "to_review", R"j([{"label":"Pica pica (Magpie)","confidence":0.95}])j");
    const json all = server.call("/keyword-check", {{"catalog", "Main"}});
    EXPECT_EQ(all["checked"], 5000);
    EXPECT_EQ(all["total"], 3333);
    // The rows stop at 1000 while the total still counts all 3333.
    ASSERT_EQ(all["rows"].size(), 1000u);
    const std::string head = all["rows"][0].dump() + all["rows"][1].dump() + all["rows"][2].dump();
    EXPECT_EQ(head,
              R"j({"boxes":2,"catalog":"Main","confidence":1.0,"confirmed":true,"detectionId":)j" + std::to_string(late) +
                  R"j(,"keyword":"Parus major","keywordConfidence":null,"keywordLabel":"Parus major (Great Tit)","keywordPaths":[["Parus major"]],"keywordRank":null,"keywordSpecies":"Parus major","lrId":"BIG-4998","wrenloLabel":"Sitta europaea"})j"
                  R"j({"boxes":2,"catalog":"Main","confidence":0.95,"confirmed":false,"detectionId":)j" + std::to_string(early) +
                  R"j(,"keyword":"Parus major","keywordConfidence":null,"keywordLabel":"Parus major (Great Tit)","keywordPaths":[["Parus major"]],"keywordRank":null,"keywordSpecies":"Parus major","lrId":"BIG-5","wrenloLabel":"Pica pica (Magpie)"})j"
                  R"j({"boxes":1,"catalog":"Main","confidence":0.9,"confirmed":false,"detectionId":)j" + std::to_string(big0) +
                  R"j(,"keyword":"Parus major","keywordConfidence":null,"keywordLabel":"Parus major (Great Tit)","keywordPaths":[["Parus major"]],"keywordRank":null,"keywordSpecies":"Parus major","lrId":"BIG-0","wrenloLabel":"Cyanistes caeruleus (Blue Tit)"})j");
    // The Magpie rows (0.85) fall behind the 1,666 rows at 0.9: the last row shown is one of those.
    EXPECT_EQ(all["rows"][999]["confidence"], 0.9);
}

// Only the second half of a large catalog's photos is keyworded and holds the former name
// ("Parus caeruleus"), so each half of the verdicts meets names the other half read; the former
// name still confirms the keyword, whether a candidate's or a validated species.
TEST(KeywordCheckRoutes, LargeCatalogRenamesHoldAcrossItsHalves) {
    // The keyword starts at catalog id 3002500, which is BIG-2500, so 2500 of the 5000 photos can
    // be checked.
    KeywordToolsServer server(
        {.keyword_sql = {"INSERT INTO AgLibraryKeyword VALUES (300, NULL, 'Cyanistes caeruleus');"
                         "INSERT INTO AgLibraryKeywordImage SELECT id_local, 300 FROM Adobe_images "
                         "WHERE id_local >= 3002500;"},
         .big_photos = 5000});
    server.sql("INSERT INTO images (lr_id, catalog) SELECT 'BIG-' || i, 'Main' FROM range(5000) t(i)");
    // Among the keyworded photos, remainder 0 of n by 4 has the former name as candidate and
    // remainder 1 has it as validated species, over a Magpie candidate. Remainder 2 is an
    // unvalidated Magpie and remainder 3 is validated as Sitta europaea. Each group has 625
    // photos.
    server.sql("INSERT INTO detections (image_id, state, rtdetr_confidence, candidates, validated_species) "
               "SELECT id, CASE WHEN n % 2 = 1 THEN 'validated' ELSE 'to_review' END, 0.9, "
               "CASE WHEN n % 4 = 0 AND n >= 2500 THEN '[{\"label\":\"Parus caeruleus\",\"confidence\":0.9}]' "
               "ELSE '[{\"label\":\"Pica pica (Magpie)\",\"confidence\":0.9}]' END, "
               "CASE WHEN n % 4 = 1 AND n >= 2500 THEN 'Parus caeruleus' WHEN n % 2 = 1 THEN 'Sitta europaea' END "
               "FROM (SELECT id, CAST(substr(lr_id, 5) AS INTEGER) AS n FROM images WHERE catalog = 'Main')");
    const json all = server.call("/keyword-check", {{"catalog", "Main"}});
    EXPECT_EQ(all["checked"], 2500);
    // Remainders 2 and 3 contradict the keyword, 625 photos each. If the former name were not
    // matched to the current one, the total would be 2500.
    EXPECT_EQ(all["total"], 1250);
    ASSERT_EQ(all["rows"].size(), 1000u);
    struct Case {
        std::size_t row;
        const char* lr_id;
        double confidence;
        bool confirmed;
        const char* label;
    };
    // The cases sit on the edges of the two confidence groups. The validated rows fill 0 to 624,
    // from 2503 in steps of 4 up to 4999; the Magpies start at row 625 with 2502, so row 999 is
    // 2502 + 374 * 4 = 3998.
    for (const Case& c : {Case{0, "BIG-2503", 1.0, true, "Sitta europaea"},
                          Case{624, "BIG-4999", 1.0, true, "Sitta europaea"},
                          Case{625, "BIG-2502", 0.9, false, "Pica pica (Magpie)"},
                          Case{999, "BIG-3998", 0.9, false, "Pica pica (Magpie)"}}) {
        const json& row = all["rows"][c.row];
        EXPECT_EQ(row["lrId"], c.lr_id) << c.row;
        EXPECT_EQ(row["confidence"], c.confidence) << c.row;
        EXPECT_EQ(row["confirmed"], c.confirmed) << c.row;
        EXPECT_EQ(row["wrenloLabel"], c.label) << c.row;
        EXPECT_EQ(row["keywordSpecies"], "Cyanistes caeruleus") << c.row;
    }
}

// The database's text names its tables: the page gets a sentence, the log the text, once.
TEST(KeywordCheckRoutes, AStoreThatCannotBeReadAnswersASentence) {
    KeywordToolsServer server({.keyword_sql = {kCheckKeywords}});
    server.add_detection("G-1", "to_review", kBlueTit90);
    // Renaming the table makes the lookup of the catalog fail inside the database, with an error
    // text that contains the table's name.
    server.sql("ALTER TABLE catalogs RENAME TO catalogs_away");
    testing::internal::CaptureStderr();
    const json answer = server.call("/keyword-check", {{"catalog", "Main"}});
    const std::string log = testing::internal::GetCapturedStderr();
    // Renamed back before the expectations, so that the last request can show that the same server
    // answers again without a restart.
    server.sql("ALTER TABLE catalogs_away RENAME TO catalogs");
    EXPECT_EQ(answer, (json{{"ok", false},
                            {"error", "Wrenlo's library could not be read or written. Try again, "
                                      "and restart Wrenlo if it keeps failing."}}));
    EXPECT_EQ(answer.dump().find("catalogs"), std::string::npos);
    // Exactly one line: a failure logged both where it arises and where it is answered would count
    // 2.
    EXPECT_EQ(server_tests::count_of(log, "[wrenlo] the keyword check failed: "), 1u) << log;
    EXPECT_NE(log.find("catalogs"), std::string::npos) << log;
    EXPECT_EQ(server.call("/keyword-check", {{"catalog", "Main"}})["ok"], true) << "the store is back";
}

// The photo would be contradicted if it were checked, so an empty but successful answer would hide
// the missing taxonomy. The run is refused with an error code instead.
TEST(KeywordCheckRoutes, NoTaxonomyEndsTheRun) {
    KeywordToolsServer server({.keyword_sql = {kCheckKeywords}, .taxonomy = false});
    server.add_detection("G-1", "to_review", kBlueTit90);
    EXPECT_EQ(server.call("/keyword-check", {{"catalog", "Main"}}),
              (json{{"ok", false}, {"error", "taxonomy_not_ready"}}));
}

} // namespace keyword_check_routes_test
