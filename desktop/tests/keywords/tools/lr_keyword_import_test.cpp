// POST "/lr-keywords/import" over the real loopback server: a dry run, the applying run with
// its validation, journal change and log line, a second run, and the refusals.
#include "desktop/keywords/lr_keyword_import.hpp"

#include "desktop/tests/keywords/tools/keyword_tools_fixture.hpp"

#include <gtest/gtest.h>

namespace lr_keyword_import_test {

using keyword_tools_fixture::json;
using keyword_tools_fixture::KeywordToolsServer;

// Keyword 300 stands at the top level, while 305, 306 and 307 form the path "Tits", "Parus major",
// "male". Image 2 carries only the leaf 307, so its species has to come from the parent of the
// leaf. The other three images carry the species keyword directly.
const char* const kImportKeywords =
    "INSERT INTO AgLibraryKeyword VALUES (300, NULL, 'Parus major'), (305, NULL, 'Tits'), "
    "(306, 305, 'Parus major'), (307, 306, 'male');"
    "INSERT INTO AgLibraryKeywordImage VALUES (1, 300), (2, 307), (3, 300), (4, 300);";

// The detection's first candidate is the species of the keywords, so no photo of these tests
// counts as a disagreement.
const char* const kGreatTit = R"([{"label":"Parus major","confidence":0.6}])";

// The three calls share one server and build on each other: the dry run must leave the data as it
// was for the second call to find one photo, and the third sees what the second wrote.
TEST(LrKeywordImportRoute, DryRunThenApplyThenSettled) {
    KeywordToolsServer server({.catalog = "X", .keyword_sql = {kImportKeywords}});
    server.add_detection("G-1", "validated", kGreatTit, "Parus major", 0.9, "X");            // settled
    const auto det = server.add_detection("G-2", "to_review", kGreatTit, std::nullopt, 0.9, "X");
    server.add_detection("G-3", "to_review", kGreatTit, std::nullopt, 0.2, "X");             // hidden
    server.add_detection("G-4", "to_review", kGreatTit, std::nullopt, 0.9, "X");             // two boxes
    server.add_detection("G-4", "to_review", kGreatTit, std::nullopt, 0.9, "X");

    // The four photos divide without overlap: one settled, one hidden at 0.2, one with two boxes,
    // and G-2, which alone stays eligible. The skipped photos do not enter withKeywords or
    // matched, although they carry keywords too.
    json expected = {{"ok", true},
                     {"eligible", 1},
                     {"withKeywords", 1},
                     {"matched", 1},
                     {"ambiguous", 0},
                     {"disagreements", 0},
                     {"applied", 0},
                     {"examples", json::array({{{"lrId", "G-2"}, {"keyword", "Parus major"}, {"species", "Parus major"}}})},
                     {"skippedMultiBox", 1},
                     {"skippedSettled", 1},
                     {"skippedHidden", 1}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(server.call("/lr-keywords/import", {{"catalog", "X"}}), expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("I408"), std::string::npos) << "a dry run logs nothing";
    // The detection and the journal are both checked, since a dry run that wrote either would
    // still return the expected answer.
    EXPECT_EQ(server.sql("SELECT state FROM detections WHERE id = ?", {det}).get_text(0, 0), "to_review");
    EXPECT_EQ(server.sql("SELECT count(*) FROM changes WHERE kind = 'detections_changed'").get_int64(0, 0), 0);

    testing::internal::CaptureStderr();
    // Only the applied count differs from the dry run. The applying run reports the same matches
    // and examples, so a preview can be compared with its result.
    expected["applied"] = 1;
    EXPECT_EQ(server.call("/lr-keywords/import", {{"catalog", "X"}, {"apply", true}}), expected);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[keywords] I408 import from Lightroom keywords (X): 1 photo(s) confirmed, 0 ambiguous, "
                       "0 contradicted by the detection"),
              std::string::npos)
        << log;
    auto row = server.sql("SELECT state, validated_species, keywords_written, validated_taxonomy IS NOT NULL "
                          "FROM detections WHERE id = ?",
                          {det});
    ASSERT_EQ(row.row_count(), 1u);
    EXPECT_EQ(row.get_text(0, 0), "validated");
    // The stored label is more than the matched species: it has a name in parentheses added. The
    // test fixes its form and leaves that name open.
    const std::string label = row.get_text(0, 1).value_or("");
    EXPECT_TRUE(label.starts_with("Parus major (") && label.ends_with(")")) << label;
    EXPECT_EQ(row.get_bool(0, 2), false);
    // One count is for G-2 and the next for all photos. Together they show that the single change
    // belongs to the validated photo and that skipped photos are not journalled.
    EXPECT_EQ(server.sql("SELECT count(*) FROM changes WHERE kind = 'detections_changed' AND lr_id = 'G-2'")
                  .get_int64(0, 0),
              1);
    EXPECT_EQ(server.sql("SELECT count(*) FROM changes WHERE kind = 'detections_changed'").get_int64(0, 0), 1);

    // Validated now: the photo counts as settled, nothing more is applied.
    json second = server.call("/lr-keywords/import", {{"catalog", "X"}, {"apply", true}});
    // G-1 was settled from the start and G-2 has joined it, hence two. Running the import again is
    // therefore harmless to photos it has already validated.
    EXPECT_EQ(second["skippedSettled"], 2);
    EXPECT_EQ(second["matched"], 0);
    EXPECT_EQ(second["applied"], 0);
    EXPECT_EQ(second["eligible"], 0);
    EXPECT_EQ(second["examples"], json::array());
}

TEST(LrKeywordImportRoute, Refusals) {
    KeywordToolsServer server({.catalog = "X", .keyword_sql = {kImportKeywords}});
    struct Case {
        const char* catalog;
        const char* error;
    };
    // An unknown catalog and one that is not from Lightroom are told apart by their codes. Both
    // are asked with apply set, so the refusal holds for the applying run as well.
    for (const Case& c : {Case{"Nope", "unknown_catalog"}, Case{"Folder", "not_lightroom"}}) {
        EXPECT_EQ(server.call("/lr-keywords/import", {{"catalog", c.catalog}, {"apply", true}}),
                  (json{{"error", c.error}, {"ok", false}}))
            << c.catalog;
    }
    // A body without a catalog is refused by status 422, unlike the two cases above, which answer
    // with an error in the JSON body.
    EXPECT_EQ(server.post("/lr-keywords/import", R"({"apply":true})").status, 422);
}

// The catalog reader's and the database's texts name files and statements: the answer is a
// sentence, the text is logged once. The database's failure comes from an installed import (no
// table of the real one can be taken away while others depend on it).
TEST(LrKeywordImportRoute, ARawTextAnswersASentence) {
    KeywordToolsServer server({.catalog = "X", .keyword_sql = {kImportKeywords}});
    server.add_detection("G-2", "to_review", kGreatTit, std::nullopt, 0.9, "Gone");
    const std::string catalog_not_read =
        "The Lightroom catalog could not be read. Check that its file is still where the catalog "
        "settings say and that it can be read, then try again.";
    const std::string library_failed =
        "Wrenlo's library could not be read or written. Try again, and restart Wrenlo if it keeps "
        "failing.";
    const std::string statement_text =
        "Binder Error: Referenced column \"kind\" not found LINE 1: SELECT kind FROM catalogs";
    // The answer is held by reference, so the two sentences above must outlive the table. The
    // logged text may be just the beginning of the message, as with "lrcat: ", because the rest
    // depends on the reader.
    struct Case {
        const char* catalog;
        bool installed;
        const std::string& answer;
        std::string logged;
    };
    const Case cases[] = {
        {"Gone", false, catalog_not_read, "lrcat: "},
        {"X", true, library_failed, statement_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalog);
        // The replacement captures statement_text by reference and stays installed for the whole
        // process. It must be removed before this test returns, or later calls would run it.
        if (c.installed)
            server::install_import_from_keywords(
                [&](const server::ServerState&, const std::string&,
                    bool) -> std::expected<json, std::string> {
                    return std::unexpected(statement_text);
                });
        testing::internal::CaptureStderr();
        const json answer = server.call("/lr-keywords/import", {{"catalog", c.catalog}});
        const std::string log = testing::internal::GetCapturedStderr();
        // The real import is put back straight after the call and before the first check. It is
        // also done for the row that installed nothing, where it changes nothing.
        server::install_import_from_keywords(&server::import_from_keywords);
        EXPECT_EQ(answer, (json{{"error", c.answer}, {"ok", false}}));
        // The raw text must be absent from the answer and present in the log, so each side is
        // checked for the same string.
        EXPECT_EQ(answer.dump().find(c.logged), std::string::npos);
        const std::string line = "[wrenlo] the keyword import failed: ";
        // Counting the fixed beginning of the line catches a second report of the same failure,
        // which a plain search would miss.
        EXPECT_EQ(server_tests::count_of(log, line), 1u) << log;
        EXPECT_NE(log.find(line + c.logged), std::string::npos) << log;
    }
}

} // namespace lr_keyword_import_test
