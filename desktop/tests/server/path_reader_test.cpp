// Paths from requests: NUL and control characters refused by the one path reader, on every
// route that takes a path.
#include "desktop/server/path_reader.hpp"

#include "desktop/ingest/identify_form.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using server_tests::bearer;
using server_tests::call;

TEST(PathReader, CleanText) {
    struct Case {
        std::string text;
        bool clean;
    };
    // The `s` suffix keeps the bytes after a NUL; as a plain literal the text would end at
    // `/etc/passwd` and look clean. The hex escapes are split from the `b` that follows, which
    // would otherwise be read as another hex digit. Accented letters are clean, as is an empty
    // text.
    const Case cases[] = {
        {"/photos/été/IMG_0001.CR3", true},
        {"", true},
        {"/etc/passwd\0.jpg"s, false},
        {"/photos/a\tb.jpg", false},
        {"/photos/a\nb.jpg", false},
        {"/photos/a\x1f"
         "b.jpg",
         false},
        {"/photos/a\x7f"
         "b.jpg",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server::path_text_clean(c.text), c.clean) << c.text;
        // The reader must agree with the bare check on each text, so a clean path comes back as a
        // value and any other as an error.
        EXPECT_EQ(server::read_request_path("path", c.text).has_value(), c.clean) << c.text;
    }
    // The refusal names the request field it was given, here `dir`, and does not repeat the
    // offending path.
    auto refused = server::read_request_path("dir", std::optional<std::string>("a\0b"s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().text, "the path in `dir` holds a NUL or control character");
    // An absent path is not an error: it comes back as a value holding nothing, leaving the route
    // to decide whether it needs one.
    EXPECT_EQ(server::read_request_path("dir", std::optional<std::string>()).value(), std::nullopt);
}

TEST(PathReader, EveryPathTakingRouteRefusesControlCharacters) {
    server_tests::MigratedDb db;
    server::ServerOptions options;
    options.app_support_dir = server_tests::test_home() / "app-support";
    auto created = db.create({}, options);
    const server::Router router = server::build_router(created.state);
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    static const Case cases[] = {
        {"POST", "/thesaurus/import", R"({"source":"csv","path":"/etc/passwd\u0000.csv"})"},
        {"POST", "/image-metadata", R"({"items":[{"lr_id":"1","path":"/etc/passwd\u0000.jpg"}]})"},
        {"POST", "/catalog/relink", R"({"name":"Main","path":"/tmp/a\u0001.lrcat"})"},
        {"POST", "/catalog/open", R"({"name":"Main","path":"/tmp/a\u0000.lrcat"})"},
        {"POST", "/open-in-wrenlo", R"({"lr_ids":["1"],"catalog_path":"/tmp/a\n.lrcat"})"},
        {"POST", "/source/add", R"({"kind":"folder","path":"/etc\u0000/photos"})"},
        {"POST", "/source/exclusion", R"({"name":"x","dir":"/etc\u0000","excluded":true})"},
        {"GET", "/heartbeat?catalog=Main&catalog_path=%2Ftmp%2Fa%00.lrcat", ""},
    };
    for (const Case& c : cases) {
        server::Headers headers = {{"authorization", bearer()}};
        // Only rows with a body declare JSON; the GET row has an empty one.
        if (*c.body) headers.emplace_back("content-type", "application/json");
        auto res = call(router, c.method, c.target, headers, c.body);
        EXPECT_EQ(res.status, 400) << c.target << ": " << res.body;
        // The status alone could come from some other check of the request, so the message has to
        // show that the path was the reason.
        EXPECT_NE(res.body.find("holds a NUL or control character"), std::string::npos)
            << c.target << ": " << res.body;
    }
}

TEST(PathReader, IdentifyFormPaths) {
    for (const char* key : {"path", "catalog_path"}) {
        server::IdentifyForm form;
        // The id and image are filled in so that a refusal cannot be put down to their being
        // empty.
        form.lr_id = "1";
        form.image = "jpeg bytes";
        // Setting the field reports nothing here; the bad path is refused when the finished form
        // is checked. A fresh form for each key keeps one refusal from hiding the other.
        server::set_identify_field(form, key, "/etc/passwd\0.jpg"s);
        auto refusal = server::check_identify_form(form);
        ASSERT_TRUE(refusal) << key;
        EXPECT_EQ(refusal->status, 400) << key;
    }
}

} // namespace
