// The support desk's ticket: the fields in the desk's order, the contact and macOS rules, the
// text helpers, the template submission's ticket and the two delivery errors.
#include "desktop/reports/support_desk.hpp"

#include "desktop/reports/report_delivery.hpp"
#include "desktop/tests/shell/scripted_desktop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using server::TicketField;

// Compares what the support desk code returns with exact strings, field names and counts, so a
// change of wording or order shows up here. Tickets are lists of name and value pairs: value_of
// picks one value by name and chars measures a text in characters. The cases go from the plain
// fields through the text helpers and descriptions to whole template tickets, then to error JSON,
// kind labels and browser opening. The tests share no state, and each builds its own input.
std::string value_of(const std::vector<TicketField>& fields, const std::string& name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return "(absent)";
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "é" is two
// bytes and counts as 1, an em dash is three bytes and counts as 1.
std::size_t chars(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

TEST(SupportDesk, FieldsInTheDesksOrderWithTheContactRule) {
    // "Debian 13" adds no macOS row, so the ten names below are the whole list.
    const auto fields = server::webtocase_fields("S", "D", "a@b.c", std::nullopt, "Debian 13");
    std::vector<std::string> names;
    for (const auto& field : fields)
        names.push_back(field.first);
    EXPECT_EQ(names, (std::vector<std::string>{"xnQsjsdp", "xmIwtLD", "xJdfEaS", "actionType",
                                               "returnURL", "Subject", "Description", "Email",
                                               "Contact Name", "Software Name"}));
    // The first two values are pinned by length, so a truncated or padded one fails.
    EXPECT_EQ(fields[0].second.size(), 37u);
    EXPECT_EQ(fields[1].second.size(), 69u);
    EXPECT_EQ(fields[2].second, "");
    EXPECT_EQ(fields[3].second, "Q2FzZXM=");
    EXPECT_EQ(fields[9].second, "Wrenlo");

    struct Case {
        std::optional<std::string> contact;
        std::string email;
        std::string expected;
    };
    static const Case cases[] = {
        {std::nullopt, "a@b.c", "a@b.c"},
        {std::nullopt, "", "Wrenlo user"},
        {" \t", "a@b.c", "a@b.c"},
        {" Ana ", "a@b.c", " Ana "}, // used as given
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_of(server::webtocase_fields("S", "D", c.email, c.contact, std::nullopt),
                           "Contact Name"),
                  c.expected)
            << c.email;
}

TEST(SupportDesk, MacOsRowOnlyForMacOsVersions) {
    struct Case {
        std::string version;
        std::optional<std::string> release;
    };
    // Surrounding spaces are accepted and the patch number is ignored. From 11 on the major number
    // decides ("14.5" is Sonoma); for 10 the minor one does too, with 10.13 giving no name.
    // "100.1" must not match as a 10, nor may the 11 inside "Windows 11 Pro" count.
    static const Case cases[] = {
        {"14.5", "14.x Sonoma"},          {" 26 ", "Tahoe 26.x"},
        {"10.14.6", "10.14 Mojave"},      {"10.15", "10.15 Catalina"},
        {"10.13.6", std::nullopt},        {"11", "11.x Big Sur"},
        {"Windows 11 Pro", std::nullopt}, {"Debian GNU/Linux 13 (kernel 6.1.0)", std::nullopt},
        {"100.1", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server::macos_release_name(c.version), c.release) << c.version;
        const auto fields = server::webtocase_fields("S", "D", "", std::nullopt, c.version);
        // The row is added to the usual ten, and the check below wants it last.
        EXPECT_EQ(fields.size(), c.release ? 11u : 10u) << c.version;
        if (c.release) {
            EXPECT_EQ(fields.back(), TicketField("MacOS Version", *c.release));
        }
    }
}

TEST(SupportDesk, TextHelpers) {
    // Control characters are dropped, not replaced by a space, so "a" and "b" on two lines join to
    // "ab". The bytes C2 85 are one control character, U+0085, and go as a pair. The inner space
    // stays and the outer ones are trimmed.
    EXPECT_EQ(server::one_line("  a\x01\nb\xc2\x85 c\x7f  ", 10), "ab c");
    // The limit counts characters, not bytes: "été" is five bytes but fills a limit of 3.
    EXPECT_EQ(server::one_line("\xc3\xa9t\xc3\xa9 long", 3), "\xc3\xa9t\xc3\xa9");
    // This helper does not trim, and it removes before it cuts: " a\tb " becomes " ab ", then its
    // first three characters. Cutting first would leave " a".
    EXPECT_EQ(server::without_control_chars(" a\tb ", 3), " ab");
    // With an empty description the signature stands alone, without the blank line that otherwise
    // parts it from the text.
    EXPECT_EQ(server::report_description_base("", std::nullopt), "\u2014 Wrenlo 1.1.0");
    EXPECT_EQ(server::report_description_base("hi", "Debian 13"),
              "hi\n\n\u2014 Wrenlo 1.1.0 \u00b7 Debian 13");
}

TEST(SupportDesk, BugAndSuggestionDescriptions) {
    server::ReportBugBody body;
    body.description = "  it broke  ";
    // Locales made of control characters alone count as absent, so no locale part appears. The
    // state of 300 characters is cut to 160.
    body.ui_locales = "\x01\x02";
    body.ui_state = std::string(300, 's');
    EXPECT_EQ(server::bug_report_description(body, "OS"),
              "it broke\n\n\u2014 Wrenlo 1.1.0 \u00b7 OS \u00b7 UI : " + std::string(160, 's'));
    body.ui_locales = "fr, en";
    body.ui_state.reset();
    body.skip_diagnostics = true;
    EXPECT_EQ(server::bug_report_description(body, std::nullopt),
              "it broke\n\n\u2014 Wrenlo 1.1.0 \u00b7 langues UI : fr, en \u00b7 sent WITHOUT "
              "logs (Wrenlo was busy)");
    // The cut comes after the additions: they are lost.
    body.description = std::string(5000, 'x');
    EXPECT_EQ(server::bug_report_description(body, std::nullopt), std::string(3000, 'x'));

    // The title is trimmed before the prefix is added. The text is cut to 3000 after the signature
    // is appended, so the 4000 characters push it out, as with a bug report.
    const auto [subject, text] =
        server::suggestion_subject_and_description("  Dark mode ", std::string(4000, 'y'), "OS");
    EXPECT_EQ(subject, "[Suggestion] Dark mode");
    EXPECT_EQ(text, std::string(3000, 'y'));
}

TEST(SupportDesk, TemplateTicket) {
    // nlohmann reads a brace list as an object when each item is a pair starting with a string,
    // and otherwise as an array. The extra braces around each field and label keep those lists
    // arrays of objects.
    const nlohmann::json spec = {
        {"spec",
         {{"template", "card"},
          {"format", "square"},
          {"v", 3},
          {"fields", {{{"id", "date"}, {"on", true}}, {{"id", "place"}, {"on", false}}}},
          {"labels", {{{"id", "a"}}, {{"id", "b"}}}}}}};
    // The spec comes second, so it has to be found by its file name and not by its position.
    const std::vector<server::ReportFile> files{{"x.PNG", "png"},
                                                {"t.wrenlo-template.json", spec.dump()}};
    server::ReportBugBody body;
    // The outer spaces of the design name go and the inner double space stays. With no author,
    // contact or email, the name falls back to "Wrenlo user".
    const auto ticket = server::template_ticket(body, " Heron  card ", "", std::nullopt, files);
    EXPECT_EQ(ticket.files, files);
    EXPECT_EQ(value_of(ticket.fields, "Subject"),
              "[Wrenlo template] Heron  card \u2014 Wrenlo user");
    EXPECT_EQ(value_of(ticket.fields, "Contact Name"), "Wrenlo user");
    // "place" is switched off and so not listed; font and accent are missing from the spec and
    // show as "?".
    EXPECT_EQ(
        value_of(ticket.fields, "Description"),
        "Design: Heron  card\nAuthor: Wrenlo user\nCredit as: Wrenlo user\n"
        "Spec: template card \u00b7 format square \u00b7 font ? \u00b7 accent ? \u00b7 spec v3 "
        "\u00b7 fields: date \u00b7 labels: 2 (a, b)\n"
        "The author confirmed they created this design and allow VUDA to include it in "
        "Wrenlo, credited as above.\n\n\u2014 Wrenlo 1.1.0");

    body.description = "  my note ";
    // The first author value holds control characters alone, so the name falls through to "Lee".
    // The credit of 200 characters is cut to 120.
    body.author = server::TemplateAuthor{"\x01\x02", "Lee", std::string(200, 'c')};
    // "{" is not valid JSON: the ticket is still built, just without its Spec line, as the text
    // checked below shows.
    const auto credited =
        server::template_ticket(body, "T", "a@b.c", "OS", {{"t.wrenlo-template.json", "{"}});
    const std::string text = value_of(credited.fields, "Description");
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(text.rfind("my note\n\nDesign: T\nAuthor: Lee\nCredit as: " + std::string(120, 'c') +
                             "\nThe author",
                         0),
              0u)
        << text;
    // The author's name goes before the email given with the ticket.
    EXPECT_EQ(value_of(credited.fields, "Contact Name"), "Lee");

    body.description = std::string(5000, 'n');
    const auto cut = server::template_ticket(body, "T", "", std::nullopt, {});
    // The limit is in characters, hence chars and not size. The empty file list is accepted too.
    EXPECT_EQ(chars(value_of(cut.fields, "Description")), 3000u);

    struct Version {
        nlohmann::json v;
        std::string shown;
    };
    // A version that is fractional or negative is shown as v0; a whole number such as 7 is shown
    // as it is.
    for (const Version& c : {Version{3.5, "v0"}, Version{-1, "v0"}, Version{7, "v7"}}) {
        const nlohmann::json document = {{"spec", {{"v", c.v}}}};
        EXPECT_NE(server::template_spec_summary({{"a.wrenlo-template.json", document.dump()}})
                      ->find("spec " + c.shown + " \u00b7 fields: none \u00b7 labels: none"),
                  std::string::npos)
            << c.v;
    }
    // The same valid spec under a plain .json name gives no summary: the name's ending decides.
    EXPECT_FALSE(server::template_spec_summary({{"a.json", spec.dump()}}));
}

TEST(SupportDesk, ErrorsAndKinds) {
    // dump writes keys in alphabetical order, so the expected strings do not follow the order in
    // which the fields were set.
    EXPECT_EQ(server::WebToCaseError::refused(403).to_json().dump(),
              R"({"error":"zoho_refused","ok":false,"status":403})");
    EXPECT_EQ(server::WebToCaseError::refused(500).text(), "Zoho returned 500");
    EXPECT_EQ(server::WebToCaseError::unreachable("down").to_json().dump(),
              R"({"detail":"down","error":"zoho_unreachable","ok":false})");
    // A missing desk shares its error code with an unreachable one; noDesk tells the two apart.
    EXPECT_EQ(server::WebToCaseError::no_desk().to_json().dump(),
              R"({"detail":"no support desk address in this build","error":"zoho_unreachable",)"
              R"("noDesk":true,"ok":false})");
    EXPECT_EQ(server::WebToCaseError::no_desk().text(), "no support desk address in this build");

    struct Case {
        std::optional<std::string> kind;
        std::string_view label;
    };
    // Kinds are trimmed and compared without regard to case, but as whole words: "templates" is
    // not "template" and falls back to "bug", as a missing kind does.
    static const Case cases[] = {
        {std::nullopt, "bug"},          {" Template ", "template"},   {"templates", "bug"},
        {" Suggestion ", "suggestion"}, {"SUGGESTION", "suggestion"}, {"bug", "bug"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server::report_kind_label(c.kind), c.label) << c.kind.value_or("(none)");
        EXPECT_EQ(server::is_template_kind(c.kind), c.label == "template");
        EXPECT_EQ(server::is_suggestion_kind(c.kind), c.label == "suggestion");
    }
    // The extension is compared with its case, so "x.PNG" gets the generic type.
    EXPECT_EQ(server::template_file_type("x.PNG"), "application/octet-stream");
    EXPECT_EQ(server::template_file_type("x.png"), "image/png");
    EXPECT_EQ(server::template_file_type("t.wrenlo-template.json"), "application/json");
}

TEST(SupportDesk, BrowserOpensOnlyWebAddressesAndStaysQuiet) {
    shell_tests::ScriptedDesktop desktop;
    server::open_in_browser(desktop, " https://example.org/help ");
    server::open_in_browser(desktop, "file:///etc/passwd");
    // The third call meets a failing browser. It must return normally, and the attempt is still
    // recorded.
    desktop.open_error = "no browser";
    server::open_in_browser(desktop, "http://example.org");
    // The file address is missing from the list, the outer spaces are gone, and the bare host has
    // gained its final slash.
    EXPECT_EQ(desktop.opened,
              (std::vector<std::string>{"https://example.org/help", "http://example.org/"}));
}

} // namespace
