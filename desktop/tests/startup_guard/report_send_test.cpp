// The start-up report's delivery against a stub support desk on the loopback interface.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/common/base64.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace startup_guard;

// An Origin header carries no trailing slash, while the desk's root ends with one. The root must
// not be empty, since pop_back on an empty string is undefined.
std::string origin_of(const testing_support::ResourceServer& desk) {
    std::string root = desk.root();
    root.pop_back();
    return root;
}

// Data that is not valid base64 gives an empty string, so the comparison in the test fails instead
// of an empty optional being read.
std::string part_text(const nlohmann::json& part) {
    auto bytes = common::base64_decode(part["data"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class ReportSend : public ::testing::Test {
protected:
    // Home and state point into the temporary folder, so log() reads only what this test wrote.
    // The desk address is left to each test, because having none is one of the cases.
    void SetUp() override {
        env.set("HOME", home.path().string())
            .set("XDG_STATE_HOME", (home / "state").string())
            .set("WRENLO_CA_FILE", desk.ca().string());
    }
    std::string log() const {
        return testing_support::read_file(home / "state/io.vuda.Wrenlo/logs/wrenlo.log");
    }
    // Members are destroyed in reverse order, so env goes first, before the server and the folder
    // its values point to.
    testing_support::TempDir home;
    testing_support::ResourceServer desk;
    testing_support::ScopedEnv env;
};

TEST_F(ReportSend, DeskAcceptsTheForm) {
    // A 302 is the reply that counts as accepted here.
    desk.set_routes(
        {{"POST /support/WebToCase", {{"status", 302}, {"headers", {{"Location", "/x"}}}}}});
    env.set("WRENLO_SUPPORT_DESK_URL", desk.root()); // the trailing "/" is dropped
    auto sent = send_startup_report(
        "Startup: Wrenlo data folder not found", "ana@example.org", "it vanished",
        "Startup: Wrenlo data folder not found\nProblem: folder missing\n");
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message);
    const auto requests = desk.requests();
    ASSERT_EQ(requests.size(), 1u); // the redirect is not followed
    const auto& request = requests[0];
    EXPECT_EQ(request["path"], "/support/WebToCase");
    EXPECT_EQ(request["headers"]["user-agent"], "Mozilla/5.0 (Wrenlo bug reporter)");
    EXPECT_EQ(request["headers"]["origin"], origin_of(desk));
    EXPECT_EQ(request["headers"]["referer"], origin_of(desk) + "/");
    // Keyed by name, so the checks below do not depend on the order of the form's parts.
    std::map<std::string, nlohmann::json> parts;
    for (const auto& part : request["parts"])
        parts[part["name"]] = part;
    EXPECT_EQ(part_text(parts["Subject"]), "Startup: Wrenlo data folder not found");
    EXPECT_EQ(part_text(parts["Email"]), "ana@example.org");
    // The e-mail address also fills the contact name.
    EXPECT_EQ(part_text(parts["Contact Name"]), "ana@example.org");
    // rfind with position 0 tests for a prefix: the user's words, a blank line, then the
    // signature, whose remainder is left open.
    EXPECT_EQ(part_text(parts["Description"]).rfind("it vanished\n\n\u2014 Wrenlo ", 0), 0u);
    EXPECT_EQ(parts["attachment_1"]["filename"], "wrenlo-diagnostics.zip");
    EXPECT_EQ(parts["attachment_1"]["content_type"], "application/zip");
    const auto entries = testing_support::read_zip_entries(part_text(parts["attachment_1"]));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "wrenlo-startup-report.txt");
    EXPECT_NE(log().find("[wrenlo] [startup-report] zoho accepted\n"), std::string::npos);
}

// Walks through three failures in turn: a refusal by the desk, no address at all, and a connection
// that cannot be made.
TEST_F(ReportSend, RefusalAndNoNetworkGiveTheirTexts) {
    desk.set_routes({{"POST /support/WebToCase", {{"status", 403}}}});
    // This address has no closing slash, and the request still reaches the same route as in the
    // test above.
    env.set("WRENLO_SUPPORT_DESK_URL", origin_of(desk));
    auto sent = send_startup_report("s", "a@b.c", "", std::string(5000, 'r'));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Zoho returned 403");
    EXPECT_NE(log().find("[startup-report] zoho error: Zoho returned 403\n"), std::string::npos);
    // The description holds the first 3000 characters; the archive keeps the whole report.
    const auto requests = desk.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string description;
    std::string archive;
    for (const auto& part : requests[0]["parts"]) {
        if (part["name"] == "Description") description = part_text(part);
        if (part["name"] == "attachment_1") archive = part_text(part);
    }
    // With no words from the user the description starts at the signature, without blank lines
    // before it.
    EXPECT_EQ(description.rfind("\u2014 Wrenlo ", 0), 0u);
    std::size_t chars = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. The dash of the signature takes three bytes but adds 1, so size() would exceed
    // 3000.
    for (unsigned char c : description)
        chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 3000u);
    const auto entries = testing_support::read_zip_entries(archive);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].content, std::string(5000, 'r'));

    // Without a desk address nothing is sent.
    env.unset("WRENLO_SUPPORT_DESK_URL");
    sent = send_startup_report("s", "a@b.c", "", "r");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "no support desk address in this build");

    // Nothing listens on a port that was just closed.
    env.set("WRENLO_SUPPORT_DESK_URL",
            "https://127.0.0.1:" + std::to_string(program_run::free_port().value()));
    ScriptedDialogs dialogs;
    // The answers are used in the order of the questions: first the address, then an empty
    // description, which does not cancel the report.
    dialogs.type("ana@example.org").type("");
    // The real sender is passed in, so a genuine connection error travels through report() into
    // the dialog. The values are positional and must follow the field order of Context.
    Context ctx{dialogs,
                home / "support",
                home / ".wrenlo",
                home / "Pictures/Wrenlo",
                send_startup_report,
                {},
                {},
                {},
                std::nullopt};
    report(ctx, Lang::English, data_dir_guard::Missing{home / "gone"}, std::nullopt,
           home / ".wrenlo", home / "Pictures/Wrenlo");
    ASSERT_FALSE(dialogs.shown.empty());
    const std::string& shown = dialogs.shown.back().title;
    // The text between the parentheses comes from the connection error and can vary, so only the
    // wording around it is compared.
    EXPECT_EQ(shown.find("The report could not be sent ("), 0u) << shown;
    EXPECT_NE(shown.find("). Check the Internet connection and try again."), std::string::npos);
}

} // namespace
