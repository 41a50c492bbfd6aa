// Crash reports: which files are found (age, name, Retired), the summary of one report, and the
// newest report small enough to attach.
#include "desktop/lightroom/lr_crash_reports.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

// Named after the file: the test files of a folder may be compiled together.
namespace crash_report_tests {

namespace fs = std::filesystem;
using nlohmann::json;

// The two literals join without a line break, so the header stays on one line. That matters
// because the first line of a report is its header and the rest its body. A case that passes its
// own header replaces all of these fields, so the app name, for one, is then absent.
const std::string HEADER = R"({"app_name":"Wrenlo","timestamp":"2024-05-01 10:10:10.00 +0200",)"
                           R"("app_version":"1.1.0","os_version":"macOS 14.4","bug_type":"309"})";

std::string report(const json& body, const std::string& header = HEADER) {
    return header + "\n" + body.dump();
}

/// HOME in a temporary folder for one test, put back afterwards.
class CrashReports : public ::testing::Test {
protected:
    // Creating Retired creates its parents too, so put() can write into either folder. HOME has to
    // point at the temporary folder before a lookup runs, because the report folder is found
    // through it.
    void SetUp() override {
        env.set("HOME", home.path().string());
        fs::create_directories(reports() / "Retired");
    }
    fs::path reports() const { return home.path() / "Library/Logs/DiagnosticReports"; }

    /// Writes a report file modified `age` ago.
    fs::path put(const fs::path& path, const std::string& text, std::chrono::seconds age) {
        testing_support::write_file(path, text);
        // The time is set after the write, since writing the file would move its modification time
        // back to now.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }

    // Members are destroyed in reverse order, so env goes first and HOME is put back before the
    // folder it named is dropped.
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
};

constexpr auto DAY = std::chrono::hours(24);

TEST(CrashReportParse, SummarisesTheFaultingThread) {
    // Thread 1 is the faulting one. It has a queue but no name, so the queue label must appear as
    // the thread name and "main" from thread 0 must not. Of the five images, index 2 has no name
    // and index 3 has a number for one.
    const json body = {
        {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
        {"faultingThread", 1},
        {"usedImages", json::array({{{"name", "Wrenlo"}},
                                    {{"name", "libduckdb"}},
                                    json::object(),
                                    {{"name", 4}},
                                    {{"name", "CoreFoundation"}}})},
        {"threads",
         json::array(
             {{{"name", "main"}},
              {{"queue", "com.apple.main-thread"},
               {"frames",
                json::array(
                    {{{"symbol", "main"}, {"symbolLocation", 12}, {"imageIndex", 0}},
                     {{"imageOffset", 4096}, {"imageIndex", 0}},
                     {{"imageIndex", 7}, {"imageOffset", 1}},
                     {{"imageOffset", 2}},
                     {{"symbol", "CFStreamClose"}, {"imageIndex", 4}},
                     {{"symbol", "CFArrayGetCount"}, {"symbolLocation", -3}, {"imageIndex", 2}},
                     {{"imageIndex", 3}}})}}})}};
    const auto summary = server::parse_ips(report(body), "Wrenlo-1.ips");
    ASSERT_TRUE(summary);
    // Each frame shows one fallback. A symbol prints with its location and image; without a symbol
    // the image name and offset are printed. Index 7 is past the list and becomes "image#7", and
    // no index at all becomes "?". A missing location counts as 0, and so does the negative -3.
    // Images 2 and 3 have no usable name, so their index is printed.
    EXPECT_EQ(*summary, (json{{"file", "Wrenlo-1.ips"},
                              {"timestamp", "2024-05-01 10:10:10.00 +0200"},
                              {"app", "Wrenlo"},
                              {"appVersion", "1.1.0"},
                              {"osVersion", "macOS 14.4"},
                              {"exceptionType", "EXC_BAD_ACCESS"},
                              {"signal", "SIGSEGV"},
                              {"faultingThreadName", "com.apple.main-thread"},
                              {"topFrames",
                               {"main + 12 (Wrenlo)", "Wrenlo + 4096", "image#7 + 1", "? + 2",
                                "CFStreamClose + 0 (CoreFoundation)",
                                "CFArrayGetCount + 0 (image#2)", "image#3 + 0"}},
                              {"knownCfstreamRace", true},
                              {"knownDuckdbTeardown", false},
                              {"knownDuckdbOptimizer", false}}));
    // Written with its keys in ascending order.
    EXPECT_TRUE(summary->dump().starts_with(R"({"app":"Wrenlo","appVersion":"1.1.0",)"));
}

TEST(CrashReportParse, HeaderBodyAndThreadCases) {
    // Builds a body with one thread and no faultingThread, so the signature cases also show that
    // thread 0 is read when the index is absent.
    auto frames_of = [](std::initializer_list<const char*> symbols) {
        json frames = json::array();
        for (const char* s : symbols)
            frames.push_back({{"symbol", s}});
        return json{{"threads", json::array({{{"frames", frames}}})}};
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<json> expect; ///< selected keys of the summary; none: no summary
    };
    // A bug type of "288" as text rejects the report, while an empty one or the number 288 lets it
    // through. HEADER alone has no second line, so there is no body to read. In the last case
    // CreatePreparedStatement is the eleventh symbol, one past the ten that are read, and the flag
    // stays false.
    const Case cases[] = {
        {"bug type 288 is not a crash", report(json::object(), R"({"bug_type":"288"})"), {}},
        {"empty bug type", report(json::object(), R"({"bug_type":""})"),
         json{{"topFrames", json::array()}}},
        {"numeric bug type", report(json::object(), R"({"bug_type":288})"), json{{"app", nullptr}}},
        {"one line", HEADER, {}},
        {"bad header", "{not json\n{}", {}},
        {"bad body", HEADER + "\n{\"threads\": [", {}},
        {"faulting thread outside the list",
         report(
             {{"faultingThread", 3}, {"threads", json::array({{{"name", "a"}}, {{"name", "b"}}})}}),
         json{{"topFrames", json::array()},
              {"faultingThreadName", nullptr},
              {"knownCfstreamRace", false},
              {"knownDuckdbTeardown", false},
              {"knownDuckdbOptimizer", false},
              {"app", "Wrenlo"}}},
        {"negative index reads thread 0",
         report({{"faultingThread", -1}, {"threads", json::array({{{"name", "zero"}}})}}),
         json{{"faultingThreadName", "zero"}}},
        {"a name that is not text hides the queue",
         report({{"threads", json::array({{{"name", 5}, {"queue", "q"}}})}}),
         json{{"faultingThreadName", nullptr}}},
        {"teardown signature",
         report(frames_of({"duckdb::PipelineTask::ExecuteTask", "duckdb::~ExpressionState"})),
         json{{"knownDuckdbTeardown", true}, {"knownDuckdbOptimizer", false}}},
        {"optimizer signature", report(frames_of({"duckdb::Optimizer::Optimize"})),
         json{{"knownDuckdbOptimizer", true}, {"knownCfstreamRace", false}}},
        {"only ten frames are read",
         report(frames_of(
             {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "CreatePreparedStatement"})),
         json{{"knownDuckdbOptimizer", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = server::parse_ips(c.text, "x.ips");
        // A mismatch ends the whole test here. Past this line both values exist or neither does,
        // so the check on summary also covers the use of c.expect below.
        ASSERT_EQ(summary.has_value(), c.expect.has_value());
        if (!summary) continue;
        // Unknown values are kept as null and their keys are not dropped. The size has to be
        // checked before the loop, because operator[] adds a null entry for a missing key and
        // would make an expected null match.
        EXPECT_EQ(summary->size(), 12u);
        for (const auto& [key, value] : c.expect->items())
            EXPECT_EQ((*summary)[key], value) << key;
    }
}

TEST_F(CrashReports, RecentFilesByNameAgeAndFolder) {
    // The files share one text, so just name, age and folder can decide which are found.
    const std::string text = report(json::object());
    const auto fresh =
        put(reports() / "Adobe Lightroom Classic-2024-05-01-101010.ips", text, 29 * DAY);
    // At 31 days this one is left out while the 29-day file is kept, so the age limit lies between
    // the two.
    put(reports() / "Adobe Lightroom Classic-2024-04-01-101010.ips", text, 31 * DAY);
    put(reports() / "adobe lightroom classic-2024-05-02.ips", text, DAY);
    put(reports() / "Adobe Lightroom Classic-2024-05-03.ips.bak", text, DAY);
    const auto retired =
        put(reports() / "Retired/Adobe Lightroom Classic-2024-05-04.ips", text, 2 * DAY);
    const auto newest = put(reports() / "Adobe Lightroom Classic-2024-05-05.ips", text, DAY);
    put(reports() / "Wrenlo-2024-05-05.ips", text, DAY);

    // The result is ordered newest first across both folders: the retired file, 2 days old, comes
    // between the 1-day and the 29-day file. The lower-case name, the .bak ending and the other
    // prefix are not matched.
    EXPECT_EQ(server::recent_ips_files(server::LR_PREFIX),
              (std::vector<fs::path>{newest, retired, fresh}));
    EXPECT_EQ(server::recent_lr_crash_summaries().size(), 3u);
    EXPECT_EQ(server::recent_wrenlo_crash_summaries().size(), 1u);

    // Without HOME there is no folder to search, and the lookups answer with an empty result
    // instead of failing.
    env.unset("HOME");
    EXPECT_TRUE(server::recent_ips_files(server::LR_PREFIX).empty());
    EXPECT_EQ(server::newest_lr_crash_report_file(), std::nullopt);
}

TEST_F(CrashReports, SummariesStopAtFive) {
    // Ten seconds old, this is the newest file, so it is met before the valid ones.
    put(reports() / "Wrenlo-junk.ips", "not a report\n{", std::chrono::seconds(10));
    // Ages run from 1 to 7 hours, so number 0 is the newest valid report and number 6 the oldest.
    for (int i = 0; i < 7; ++i)
        put(reports() / ("Wrenlo-" + std::to_string(i) + ".ips"), report(json::object()),
            std::chrono::hours(i + 1));
    const auto summaries = server::recent_wrenlo_crash_summaries();
    // Files 0 to 4 fill the five places. If the junk file took one, the last summary would be
    // Wrenlo-3.
    ASSERT_EQ(summaries.size(), 5u) << "the unparsable report does not count";
    EXPECT_EQ(summaries[0]["file"], "Wrenlo-0.ips");
    EXPECT_EQ(summaries[4]["file"], "Wrenlo-4.ips");
}

TEST_F(CrashReports, NewestReportSmallEnoughToAttach) {
    const std::string small = report(json::object());
    put(reports() / "Adobe Lightroom Classic-old.ips", small, 3 * DAY);
    put(reports() / "Adobe Lightroom Classic-junk.ips", "junk\n{", 2 * DAY);
    // The 6 MiB of padding makes a valid report that is too large to attach.
    std::string large = report({{"pad", std::string(6 * 1024 * 1024, 'x')}});
    put(reports() / "Adobe Lightroom Classic-large.ips", large, DAY);

    // The search goes from newest to oldest: the large file is passed over for its size, the junk
    // file because it does not parse, and the 3-day-old one is returned as its text and its file
    // name.
    const auto newest = server::newest_lr_crash_report_file();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->second, "Adobe Lightroom Classic-old.ips");
    EXPECT_EQ(newest->first, small);
    EXPECT_EQ(server::newest_wrenlo_crash_report_file(), std::nullopt);
    // The summaries have no size limit.
    EXPECT_EQ(server::recent_lr_crash_summaries()[0]["file"],
              "Adobe Lightroom Classic-large.ips");
}

} // namespace crash_report_tests
