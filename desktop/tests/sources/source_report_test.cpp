// Source reports: counts, skips, last scan and implausible dates as JSON, and the CSV export.
#include "desktop/sources/source_report.hpp"

#include "desktop/tests/sources/sources_fixture.hpp"

#include <sstream>

namespace source_report_test {

using json = nlohmann::json;

// Checks the report on one source, as JSON and as CSV, against rows written straight into the
// database. SetUp fills a source "F" with skips, dated photos and a last scan, and a source "LR"
// with one photo and a coverage row, so both ways of reaching the totals can be tested. The JSON
// lists at most 500 skips while its counts cover them all; the CSV writes every skip and then the
// photos with implausible dates. The last test needs no such rows and checks the quoting of fields
// and the refused bodies by itself.
class SourceReport : public ::testing::Test {
protected:
    void SetUp() override {
        // 501 skips of F: 300 "decode_failed" (at 0..299), 201 "too_small" (300..500); the two
        // newest carry a label with a quote and a comma, and one that reads as a formula.
        f.sql("INSERT INTO analysis_skips (catalog, lr_id, reason, label, detail, at_secs) "
              "SELECT 'F', 'fp:' || i, CASE WHEN i < 300 THEN 'decode_failed' ELSE 'too_small' "
              "END, CASE i WHEN 500 THEN 'a\"b,c' WHEN 499 THEN '=HYPERLINK(\"x\")' ELSE "
              "'IMG_' || i || '.JPG' END, CASE WHEN i = 500 THEN 'bad header' END, i FROM "
              "range(501) t(i)");
        // The start time is what capture times are measured against: 2024-06-02 01:00 is 25 hours
        // later and 2024-06-01 23:00 is 23 hours later.
        f.sql("INSERT INTO sessions (id, catalog, source, started_at) VALUES (1, 'F', "
              "'folder_scan', '2024-06-01 00:00:00')");
        // The rows also cover how a file name is found: 'late' has an empty master_name and a
        // Windows path, 'future' has none and a Unix path, so both names must come from the last
        // part of the path.
        f.sql("INSERT INTO images (lr_id, catalog, session_id, master_name, lr_path, captured_at) "
              "VALUES ('late', 'F', 1, '', 'D:\\Photos\\2024\\IMG_1.CR3', '2024-06-02 01:00:00'), "
              "('early', 'F', 1, 'ok.jpg', '/x/ok.jpg', '2024-06-01 23:00:00'), "
              "('future', 'F', NULL, NULL, '/Volumes/Card/DSC_0042.NEF', '2999-01-01 00:00:00'), "
              "('also-late', 'F', 1, 'b.jpg', '/x/b.jpg', '2024-06-02 01:00:00'), "
              "('undated', 'F', 1, 'u.jpg', '/x/u.jpg', NULL), "
              "('lr1', 'LR', NULL, 'l.jpg', '/l/l.jpg', NULL)");
        // Must run before the 'waiting' photo is inserted, as it stamps every row present. That
        // leaves five analysed photos in F and one in LR.
        f.sql("UPDATE images SET analyzed_at = TIMESTAMP '2024-06-03 00:00:00'");
        // Stored while no detector was loaded: waiting, not analysed.
        f.sql("INSERT INTO images (lr_id, catalog, session_id, lr_path) VALUES ('waiting', 'F', "
              "1, '/x/w.jpg')");
        // A summary written before the "updated" column existed.
        f.sql("INSERT INTO folder_scan_summary (catalog, ingested, moved, retired, unchanged, "
              "photos, walk_ms, diff_ms, ingest_ms, scanned_at, updated) VALUES "
              "('F', 4, 1, 2, 3, 5, 10, 20, 30, 1700000000, NULL)");
        f.sql("INSERT INTO source_coverage VALUES ('LR', 9, 2, 3, 1, 1, 1710000000)");
    }
    // GoogleTest builds a new fixture object for each test, so every test starts from its own
    // database.
    sources_fixture::Sources f;
};

TEST_F(SourceReport, ReportsCountsSkipsLastScanAndImplausibleDates) {
    const json report = f.get_json("/source/report?catalog=F");
    EXPECT_EQ(report["catalog"], "F");
    // The five stamped photos of F; 'waiting' has no analysis time and counts in the total alone.
    EXPECT_EQ(report["analyzed"], 5);
    EXPECT_EQ(report["skippedCount"], 501);
    EXPECT_EQ(report["total"], 507) << "no coverage row: analyzed + waiting + skipped";
    for (const char* key : {"rejected", "outOfScope", "parseFailed", "notReached"})
        EXPECT_EQ(report[key], 0) << key;
    // This time comes from the coverage row, which F lacks, although its last scan below does
    // carry a time.
    EXPECT_TRUE(report["scannedAt"].is_null());
    // The counts are taken over all 501 skips, 300 + 201, and not over the 500 that are listed.
    EXPECT_EQ(report["counts"], (json{{{"reason", "decode_failed"}, {"count", 300}},
                                      {{"reason", "too_small"}, {"count", 201}}}));
    EXPECT_EQ(report["skippedShown"], 500);
    EXPECT_EQ(report["skippedTruncated"], true);
    // Fatal on a mismatch, because entries up to index 499 are read below.
    ASSERT_EQ(report["skipped"].size(), 500u);
    // Newest first: the skip stored at second 500 leads, so index 499 holds 500 - 499 = 1, and
    // fp:0 falls off the end.
    EXPECT_EQ(report["skipped"][0], (json{{"lrId", "fp:500"}, {"reason", "too_small"},
                                          {"label", "a\"b,c"}, {"detail", "bad header"},
                                          {"atSecs", 500}}));
    EXPECT_TRUE(report["skipped"][1]["detail"].is_null());
    EXPECT_EQ(report["skipped"][499]["lrId"], "fp:1") << "the oldest skip is left out";
    // The stored "updated" is NULL and must be reported as 0.
    EXPECT_EQ(report["lastScan"], (json{{"ingested", 4}, {"moved", 1}, {"retired", 2},
                                        {"unchanged", 3}, {"photos", 5}, {"updated", 0},
                                        {"walkMs", 10}, {"diffMs", 20}, {"ingestMs", 30},
                                        {"scannedAt", 1700000000}}));
    // 25 hours after the session start is implausible, 23 hours is not; without a session only
    // the future counts; the same capture time is ordered by id.
    EXPECT_EQ(report["implausibleDates"],
              (json{{"count", 3},
                    {"truncated", false},
                    {"rows",
                     {{{"lrId", "future"}, {"file", "DSC_0042.NEF"}, {"capturedAt", "2999-01-01 00:00"}},
                      {{"lrId", "also-late"}, {"file", "b.jpg"}, {"capturedAt", "2024-06-02 01:00"}},
                      {{"lrId", "late"}, {"file", "IMG_1.CR3"}, {"capturedAt", "2024-06-02 01:00"}}}}}));
}

TEST_F(SourceReport, CoverageRowAndUnknownCatalog) {
    const json lr = f.get_json("/source/report?catalog=LR");
    // With a coverage row the total is the stored one, although the database holds a single LR
    // photo.
    EXPECT_EQ(lr["total"], 9);
    EXPECT_EQ(lr["analyzed"], 1);
    EXPECT_EQ(lr["rejected"], 2);
    EXPECT_EQ(lr["outOfScope"], 3);
    EXPECT_EQ(lr["parseFailed"], 1);
    EXPECT_EQ(lr["notReached"], 1);
    EXPECT_EQ(lr["scannedAt"], 1710000000);
    EXPECT_TRUE(lr["lastScan"].is_null());

    // A catalog nobody has is answered with an empty report; leaving the parameter out is what
    // gives status 400.
    const json none = f.get_json("/source/report?catalog=Nobody");
    for (const char* key : {"total", "analyzed", "skippedCount", "skippedShown"})
        EXPECT_EQ(none[key], 0) << key;
    EXPECT_EQ(none["skipped"], json::array());
    EXPECT_EQ(none["counts"], json::array());
    EXPECT_EQ(none["skippedTruncated"], false);
    EXPECT_EQ(none["implausibleDates"],
              (json{{"count", 0}, {"rows", json::array()}, {"truncated", false}}));
    EXPECT_EQ(f.get("/source/report").status, 400);
}

// getline drops the newline and yields no extra entry after the last one. A quoted field with a
// line break in it would be split in two, so the texts used with this must have none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(SourceReport, CsvListsEverySkipThenTheImplausiblePhotos) {
    // The caller supplies the wording for each reason code. "too_small" has no entry here, which
    // exercises the fallback to the bare code, and "implausible_date" words the rows of the dated
    // photos.
    const json body = {
        {"catalog", "F"},
        {"preamble", {"Report for F", "second line"}},
        {"headers", {"Reason", "Fix", "File", "Detail", "Id"}},
        {"reasons",
         {{"decode_failed", {{"label", "Unreadable"}, {"fix", "Re-export"}}},
          {"implausible_date", {{"label", "Odd date"}, {"fix", "Check the clock"}}}}}};
    const server::Response answer = f.post("/source/report.csv", body.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(answer.header("cache-control"), "no-store");
    EXPECT_FALSE(answer.header("content-disposition"));
    // The text opens with the UTF-8 byte order mark, then the preamble as "# " lines, an empty
    // line and the quoted headers.
    ASSERT_TRUE(answer.body.starts_with("\xEF\xBB\xBF# Report for F\n# second line\n\n"
                                        "\"Reason\",\"Fix\",\"File\",\"Detail\",\"Id\"\n"));
    EXPECT_EQ(answer.body.find('\r'), std::string::npos);
    const std::vector<std::string> lines = lines_of(answer.body);
    ASSERT_EQ(lines.size(), 4u + 501u + 3u) << "preamble, empty line, headers, skips, dates";
    // An unlisted reason is written as its code with an empty fix; a formula gets a quote.
    EXPECT_EQ(lines[4], R"("too_small","","a""b,c","bad header","fp:500")");
    // The raw string has the delimiter c because the text itself contains a closing bracket
    // followed by a quote.
    EXPECT_EQ(lines[5], R"c("too_small","","'=HYPERLINK(""x"")","","fp:499")c");
    EXPECT_EQ(lines[504], R"("Unreadable","Re-export","IMG_0.JPG","","fp:0")");
    // For a photo with an implausible date the capture time takes the place of the detail.
    EXPECT_EQ(lines[505], R"("Odd date","Check the clock","DSC_0042.NEF","2999-01-01 00:00","future")");
}

TEST(SourceReportCsv, FieldsAndRefusedBodies) {
    struct Case {
        std::string text, plain, data;
    };
    // csv_field just quotes and doubles inner quotes. csv_data_field also puts an apostrophe
    // before a text starting with =, +, -, @, tab or carriage return, which a spreadsheet could
    // read as a formula; "a=b" stays as it is, since the first character decides.
    const Case cases[] = {
        {"", R"("")", R"("")"},
        {"a\"b,c", R"("a""b,c")", R"("a""b,c")"},
        {"line\nbreak", "\"line\nbreak\"", "\"line\nbreak\""},
        {"=1+2", R"("=1+2")", R"("'=1+2")"},
        {"+1", R"("+1")", R"("'+1")"},
        {"-1", R"("-1")", R"("'-1")"},
        {"@SUM", R"("@SUM")", R"("'@SUM")"},
        {"\tx", "\"\tx\"", "\"'\tx\""},
        {"\rx", "\"\rx\"", "\"'\rx\""},
        {"a=b", R"("a=b")", R"("a=b")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server::csv_field(c.text), c.plain) << c.text;
        EXPECT_EQ(server::csv_data_field(c.text), c.data) << c.text;
    }

    sources_fixture::Sources f;
    // With neither preamble nor headers, the mark, the empty line and an empty header line remain.
    const server::Response empty =
        f.post("/source/report.csv", json{{"catalog", "F"}, {"headers", json::array()}}.dump());
    EXPECT_EQ(empty.body, "\xEF\xBB\xBF\n\n");
    // Refused in turn: no headers, no catalog, and a reason that has a label but no fix.
    for (const json& body : {json{{"catalog", "F"}}, json{{"headers", {"a"}}},
                             json{{"catalog", "F"}, {"headers", {"a"}},
                                  {"reasons", {{"x", {{"label", "only a label"}}}}}}})
        EXPECT_EQ(f.post("/source/report.csv", body.dump()).status, 422) << body.dump();
}

} // namespace source_report_test
