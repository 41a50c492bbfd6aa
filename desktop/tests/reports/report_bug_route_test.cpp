// POST "/report-bug" and GET "/report-bug/status" through the route table, against a stub
// support desk on 127.0.0.1 (HTTPS with a test CA): the form the desk receives, its answers,
// the refusals answered before anything is sent, the single send and the phases.
#include "desktop/reports/report_bug_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/common/base64.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

namespace {

using nlohmann::json;
using server_tests::call;

const server::Headers JSON_REQUEST{{"content-type", "application/json"}};
constexpr const char* DESK_PATH = "/support/WebToCase";

// The stub desk records each part's bytes as base64. Bytes that do not decode give a readable
// text, so the comparison fails with a message instead of reading an empty result.
std::string decoded(const json& part) {
    auto bytes = common::base64_decode(part["data"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(not base64)");
}

json attachment(const std::string& name, const std::string& bytes) {
    return {{"name", name}, {"data", common::base64_encode(bytes)}};
}

// One desk serves the whole suite and its request count keeps growing, so each test notes the
// count at its start and sent() gives the difference. The environment and the desk's answer are
// set anew for each test.
class ReportBugRoute : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desk_ = new testing_support::ResourceServer; }
    static void TearDownTestSuite() {
        delete desk_;
        desk_ = nullptr;
    }
    void SetUp() override {
        server_tests::test_home();
        std::string origin = desk().root();
        // The trailing slash is taken off, since the variable holds a bare origin.
        origin.pop_back();
        env.set("WRENLO_SUPPORT_DESK_URL", origin).set("WRENLO_CA_FILE", desk().ca().string());
        // This replaces the routes an earlier test may have left behind, such as a 500 or a
        // delayed answer.
        answer_with(302);
        before_ = desk().requests_to(DESK_PATH);
    }

    static testing_support::ResourceServer& desk() { return *desk_; }
    // The delay is in seconds and holds back the desk's answer. The Location header leads to a
    // path without a route here, so a redirect that was followed would not end in this answer.
    static void answer_with(int status, double delay = 0) {
        desk().set_routes(
            {{std::string("POST ") + DESK_PATH,
              {{"status", status}, {"delay", delay}, {"headers", {{"Location", "/x"}}}}}});
    }
    /// Desk requests since the test began.
    std::size_t sent() const { return desk().requests_to(DESK_PATH) - before_; }
    /// The parts of the desk's last request.
    static json last_parts() { return desk().requests().back()["parts"]; }

    // The router is called directly, without a socket. The call returns when the route has its
    // answer, so sent() and last_parts() can be read right after it.
    static server::Response post(const json& body) {
        return call(server_tests::app_router(), "POST", "/report-bug", JSON_REQUEST, body.dump());
    }
    // The id goes into the query as it stands, so a caller must encode it where that matters.
    static json status(const std::string& id) {
        return json::parse(
            call(server_tests::app_router(), "GET", "/report-bug/status?id=" + id).body);
    }

    testing_support::ScopedEnv env;

private:
    // Owned by the suite: created before its first test, and deleted and cleared after its last.
    static inline testing_support::ResourceServer* desk_ = nullptr;
    std::size_t before_ = 0;
};

TEST_F(ReportBugRoute, BugReportCarriesItsFormArchiveAndFiles) {
    const std::string token = server_tests::test_token();
    // The token must be in the log before the report is posted, or the archive would have nothing
    // to redact.
    applog::durable("[test] a line that holds the token " + token);
    const auto response = post({{"title", " It crashed "},
                                {"description", "after import"},
                                {"email", " ana@example.org "},
                                {"report_id", "bug-form-1"},
                                {"ui_locales", "fr"},
                                {"attachments", {attachment("C:\\shots\\screen.png", "PNG!")}}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})"); // the desk's 302 is not followed
    ASSERT_EQ(sent(), 1u);
    const auto request = desk().requests().back();
    EXPECT_EQ(request["headers"]["user-agent"], "Mozilla/5.0 (Wrenlo bug reporter)");
    EXPECT_EQ(request["headers"]["referer"], desk().root());

    const json parts = request["parts"];
    std::vector<std::string> names;
    for (const auto& part : parts)
        names.push_back(part["name"]);
    // The order is checked in full because the lines below pick parts by position. The archive is
    // attachment_1 and the user's own file follows as attachment_2.
    EXPECT_EQ(names,
              (std::vector<std::string>{"xnQsjsdp", "xmIwtLD", "xJdfEaS", "actionType", "returnURL",
                                        "Subject", "Description", "Email", "Contact Name",
                                        "Software Name", "attachment_1", "attachment_2"}));
    // decoded() undoes only the stub's base64, so the desk receives the value in exactly this
    // form.
    EXPECT_EQ(decoded(parts[3]), "Q2FzZXM=");
    EXPECT_EQ(decoded(parts[5]), "It crashed");
    // The user's text comes first, then a blank line and a line about the app. rfind with position
    // 0 tests for a prefix.
    EXPECT_EQ(decoded(parts[6]).rfind("after import\n\n\u2014 Wrenlo 1.1.0 \u00b7 ", 0), 0u);
    EXPECT_TRUE(decoded(parts[6]).ends_with(" \u00b7 langues UI : fr"));
    EXPECT_EQ(decoded(parts[7]), "ana@example.org");
    EXPECT_EQ(decoded(parts[9]), "Wrenlo");
    EXPECT_EQ(parts[10]["filename"], "wrenlo-diagnostics.zip");
    EXPECT_EQ(parts[10]["content_type"], "application/zip");
    // The folders of the Windows path are cut off before the name reaches the desk.
    EXPECT_EQ(parts[11]["filename"], "screen.png");
    EXPECT_EQ(parts[11]["content_type"], "application/octet-stream");
    EXPECT_EQ(decoded(parts[11]), "PNG!");

    // The part's bytes are themselves a zip archive, read here entry by entry. No entry may hold
    // the token, and the log must still show the line with its replacement, which tells redaction
    // from a line that was simply left out.
    const auto entries = testing_support::read_zip_entries(decoded(parts[10]));
    bool has_log = false;
    bool has_snapshot = false;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.content.find(token), std::string::npos) << entry.name;
        has_log |= entry.name == "wrenlo-app.log" &&
                   entry.content.find("holds the token [redacted]") != std::string::npos;
        has_snapshot |= entry.name == "wrenlo-diagnostics.json";
    }
    EXPECT_TRUE(has_log);
    EXPECT_TRUE(has_snapshot);

    const std::string log = server_tests::log_text();
    // Each search starts where the previous one matched, and a search from npos finds nothing. One
    // missing or misplaced step therefore makes every later position npos, so checking the last
    // one proves the whole order.
    const auto received =
        log.find("[report-bug] received: bug \u00b7 id bug-form-1 \u00b7 1 attachment(s)\n");
    const auto collecting = log.find("[report-bug] bug-form-1 \u2192 collecting", received);
    const auto sending = log.find("[report-bug] bug-form-1 \u2192 sending", collecting);
    const auto outcome = log.find("total ", sending);
    const auto done = log.find("[report-bug] bug-form-1 \u2192 done", outcome);
    EXPECT_NE(received, std::string::npos);
    EXPECT_NE(done, std::string::npos);
    EXPECT_NE(log.find(" ms \u00b7 zoho accepted", sending), std::string::npos);
    const json phase = status("bug-form-1");
    EXPECT_EQ(phase["phase"], "done");
    EXPECT_TRUE(phase["sinceMs"].is_number_unsigned());
}

TEST_F(ReportBugRoute, SkippedDiagnosticsSuggestionsAndTemplates) {
    // The answer is 200 although the report goes out without its diagnostics.
    EXPECT_EQ(post({{"title", "Busy"},
                    {"skip_diagnostics", true},
                    {"attachments", {attachment("a.txt", "a")}}})
                  .status,
              200);
    json parts = last_parts();
    // Ten form fields and one file make eleven parts.
    EXPECT_EQ(parts.size(), 11u);
    // The user's file keeps the number 2 although no archive was sent: for a bug report,
    // attachment_1 stays reserved for the archive.
    EXPECT_EQ(parts[10]["name"], "attachment_2");
    EXPECT_TRUE(decoded(parts[6]).ends_with(" \u00b7 sent WITHOUT logs (Wrenlo was busy)"));
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("\u00b7 WITHOUT logs (asked)"), std::string::npos);
    EXPECT_NE(log.find("[report-bug] diagnostics 0 ms \u00b7 files 0 ms \u00b7 total "),
              std::string::npos);

    // The kind is trimmed and its case ignored, so " Suggestion " counts as a suggestion.
    EXPECT_EQ(post({{"title", " Dark mode "},
                    {"kind", " Suggestion "},
                    {"attachments", {attachment("idea.png", "i")}}})
                  .status,
              200);
    parts = last_parts();
    EXPECT_EQ(decoded(parts[5]), "[Suggestion] Dark mode");
    EXPECT_EQ(parts.size(), 11u); // no archive
    // A suggestion never has an archive, so its own files are numbered from 1, unlike those of the
    // bug report above.
    EXPECT_EQ(parts[10]["name"], "attachment_1");
    EXPECT_EQ(parts[10]["filename"], "idea.png");

    EXPECT_EQ(post({{"title", "Heron"},
                    {"kind", "template"},
                    {"email", "ana@example.org"},
                    {"author", {{"first", "Ana"}, {"last", "Lee"}}},
                    {"attachments",
                     {attachment("x.PNG", "p"), attachment("heron.wrenlo-template.json", "{}")}}})
                  .status,
              200);
    parts = last_parts();
    // The author's name goes both into the subject and into the contact field, joined from first
    // and last.
    EXPECT_EQ(decoded(parts[5]), "[Wrenlo template] Heron \u2014 Ana Lee");
    EXPECT_EQ(decoded(parts[8]), "Ana Lee");
    EXPECT_EQ(parts[10]["name"], "attachment_1");
    // An image is sent as plain bytes whatever its extension, while the template file gets the
    // JSON type.
    EXPECT_EQ(parts[10]["content_type"], "application/octet-stream");
    EXPECT_EQ(parts[11]["content_type"], "application/json");
    EXPECT_EQ(sent(), 3u);
}

TEST_F(ReportBugRoute, RefusalsComeBeforeAnythingIsSent) {
    const json template_file = attachment("t.wrenlo-template.json", "{}");
    const json author = {{"first", "Ana"}, {"last", "Lee"}};
    struct Case {
        json body;
        int status;
        std::string answer;
    };
    // The rows also fix the order of the checks. The first one has a blank title, a bad e-mail, no
    // author and no file, and is refused for its title. In the second, "a@b" has no dot in its
    // domain and counts as missing. In the fourth, "t.json" lacks the .wrenlo-template.json
    // ending.
    const Case cases[] = {
        {{{"title", "  "}, {"kind", "template"}, {"email", "a@b"}},
         400,
         R"({"error":"title required","ok":false})"},
        {{{"title", "T"},
          {"kind", "Template"},
          {"email", "a@b"},
          {"author", author},
          {"attachments", {template_file}}},
         400,
         R"({"error":"email_required","ok":false})"},
        {{{"title", "T"},
          {"kind", "template"},
          {"email", "a@b.c"},
          {"author", {{"first", "Ana"}}},
          {"attachments", {template_file}}},
         400,
         R"({"error":"author_required","ok":false})"},
        {{{"title", "T"},
          {"kind", "template"},
          {"email", "a@b.c"},
          {"author", author},
          {"attachments", {attachment("t.json", "{}")}}},
         400,
         R"({"error":"template_file_required","ok":false})"},
        {{{"title", "T"},
          {"attachments", json::array({template_file, template_file, template_file, template_file,
                                       template_file})}},
         400,
         R"({"error":"too_many_attachments","max":4,"ok":false})"},
        {{{"title", "T"}, {"attachments", {{{"name", "a"}, {"data", "YQ"}}}}},
         400,
         R"({"error":"attachment_unreadable","name":"a","ok":false})"},
    };
    for (const auto& c : cases) {
        json body = c.body;
        // All rows share one id, so a single status query at the end shows that no refusal left a
        // phase behind.
        body["report_id"] = "refused-1";
        const auto response = post(body);
        EXPECT_EQ(response.status, c.status) << c.answer;
        EXPECT_EQ(response.body, c.answer);
    }
    // A title that is missing altogether fails with 422, while a blank one passes that stage and
    // gets the 400 of the table.
    EXPECT_EQ(post({{"description", "no title"}}).status, 422);
    EXPECT_EQ(sent(), 0u);
    EXPECT_EQ(status("refused-1"), json({{"ok", true}, {"phase", "unknown"}}));
}

TEST_F(ReportBugRoute, DeskFailuresAre502) {
    // The desk is reached but does not accept. The route answers 502 and puts the desk's own
    // status into the body.
    answer_with(500);
    auto response = post({{"title", "T"}, {"skip_diagnostics", true}});
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.body, R"({"error":"zoho_refused","ok":false,"status":500})");

    // Without an address there is nothing to connect to, and noDesk tells the caller that trying
    // again will not help.
    env.unset("WRENLO_SUPPORT_DESK_URL");
    response = post({{"title", "T"}, {"report_id", "no-desk"}});
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(
        response.body,
        R"({"detail":"no support desk address in this build","error":"zoho_unreachable","noDesk":true,"ok":false})");
    // Unlike the refusals above, a report that gets as far as delivery records its phase, even
    // when that fails.
    EXPECT_EQ(status("no-desk")["phase"], "error");

    // Nothing listens on a port that was just closed.
    env.set("WRENLO_SUPPORT_DESK_URL",
            "https://127.0.0.1:" + std::to_string(program_run::free_port().value()));
    response = post({{"title", "T"}, {"kind", "suggestion"}});
    EXPECT_EQ(response.status, 502);
    const json body = json::parse(response.body);
    EXPECT_EQ(body["error"], "zoho_unreachable");
    EXPECT_FALSE(body["detail"].get<std::string>().empty());
    EXPECT_FALSE(body.contains("noDesk")) << "a desk that is named but down may answer later";
    // Only the first of the three posts reached the desk; the other two failed before a request
    // arrived.
    EXPECT_EQ(sent(), 1u);
}

TEST_F(ReportBugRoute, TheSameReportIsSentOnce) {
    // The delay keeps the first send open while the second post comes in, so the second has to
    // wait for its outcome before it can answer.
    answer_with(302, 0.5);
    const json report = {{"title", "Twice"},
                         {"description", "d"},
                         {"report_id", "dup-1"},
                         {"skip_diagnostics", true}};
    std::string first;
    std::string second;
    std::thread other([&] { first = post(report).body; });
    second = post(report).body;
    other.join();
    // Either thread may win, so the two answers are compared without regard to order.
    std::multiset<std::string> answers{first, second};
    EXPECT_EQ(answers,
              (std::multiset<std::string>{R"({"alreadySent":true,"ok":true})", R"({"ok":true})"}));
    EXPECT_EQ(sent(), 1u);
    EXPECT_NE(server_tests::log_text().find("[report-bug] bug: already sent, not sent again"),
              std::string::npos);

    // The id is the same but the description differs, which makes it another report that must be
    // sent.
    json changed = report;
    changed["description"] = "d2";
    EXPECT_EQ(post(changed).body, R"({"ok":true})");
    EXPECT_EQ(sent(), 2u);

    // A failed first send leaves the report to be sent again.
    answer_with(500);
    json retried = report;
    retried["report_id"] = "dup-2";
    EXPECT_EQ(post(retried).status, 502);
    answer_with(302);
    EXPECT_EQ(post(retried).body, R"({"ok":true})");
    // Two sends from above, the failed one and its retry make four: a refused request still
    // reached the desk.
    EXPECT_EQ(sent(), 4u);
}

TEST_F(ReportBugRoute, StatusFollowsTheDelivery) {
    // The post blocks until the desk answers, so it runs on its own thread, and two seconds leave
    // the poll below enough time to see the sending phase.
    answer_with(302, 2.0);
    std::thread delivery([&] { post({{"title", "Slow"}, {"report_id", "status-1"}}); });
    // An EXPECT and not an ASSERT, because returning before the join would end the program.
    EXPECT_TRUE(
        testing_support::wait_until([&] { return status("status-1")["phase"] == "sending"; }));
    delivery.join();
    // The id is cleaned on reading too, so the spaces around it do not matter. A known id has
    // three members in its answer, an unknown one lacks sinceMs.
    const json phase = status(" status-1 ");
    EXPECT_EQ(phase["phase"], "done");
    EXPECT_EQ(phase.size(), 3u);
    EXPECT_EQ(status("never-seen"), json({{"ok", true}, {"phase", "unknown"}}));
    // "%21%21" decodes to "!!", of which cleaning leaves nothing. That is answered like an unknown
    // id, while a query without any id is a 400.
    EXPECT_EQ(status("%21%21"), json({{"ok", true}, {"phase", "unknown"}}));
    EXPECT_EQ(call(server_tests::app_router(), "GET", "/report-bug/status").status, 400);
}

} // namespace
