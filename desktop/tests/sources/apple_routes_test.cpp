// The Apple Photos routes and Open in PhotoLab on this platform, over the real loopback server:
// exact refusals, the reveal route's order of checks, the frame's body rejections, and a
// PhotoLab route that never starts a program.
#include "core/source/source_kind.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "desktop/sources/apple_photos.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/tests/sources/loopback_sources.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace apple_routes_test {

using loopback_sources::json;
using loopback_sources::LoopbackSources;

// Drives the Apple Photos and PhotoLab routes through a LoopbackSources server that each test
// builds for itself, and compares the status and body that come back. Most tests walk a table of
// cases against that one server, so state set by one row is still there for the next. The reveal
// test therefore sets the import switch before each request. The sampling test skips HTTP: it
// fills the images table and calls the server functions directly with a reader from the pool. The
// PhotoLab test prepares its files, environment and rows first, sends its requests, and only then
// looks for the mark file.
TEST(AppleRoutes, EachRouteAnswersThatTheLibraryIsOutOfReach) {
    LoopbackSources f;
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        const char* answer;
    };
    // The debug POST bodies are an object, an array, null and a string, all valid JSON; the answer
    // doesn't depend on their shape.
    static const Case cases[] = {
        {"GET", "/source/apple/albums", "", R"({"error":"apple_only_macos","ok":false})"},
        {"POST", "/source/apple/open-photos", "", R"({"error":"apple_only_macos","ok":false})"},
        {"GET", "/debug/apple-status", "", R"({"label":"not macOS","ok":false,"status":-1})"},
        {"GET", "/debug/apple-metadata", "", R"({"error":"not macOS","ok":false})"},
        {"POST", "/debug/apple-probe", "{}", R"({"error":"macOS only","ok":false})"},
        {"POST", "/debug/apple-prefetch", "{}", R"({"ok":false})"},
        {"POST", "/debug/apple-ladder", "[1,2]", R"({"ok":false})"},
        {"POST", "/debug/apple-parity", "null", R"({"ok":false})"},
        {"POST", "/debug/apple-edited", "\"x\"", R"({"ok":false})"},
        {"POST", "/debug/apple-localfirst", "{\"ids\":[\"ap:1\"]}", R"({"ok":false})"},
    };
    for (const Case& c : cases) {
        auto answer = f.send(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, 200) << c.target;
        // Compared as raw text, so key order and spacing count too.
        EXPECT_EQ(answer.body, c.answer) << c.target;
    }
}

TEST(AppleRoutes, ProbeWithoutContentTypeAndBodyRejections) {
    LoopbackSources f;
    const std::vector<std::pair<std::string, std::string>> token_only = {
        {"authorization", server_tests::bearer()}};
    // With no content type the body isn't parsed: "not json" still gets the ordinary 200 answer.
    auto bare = test_http::fetch(f.port(), "POST", "/debug/apple-probe", token_only, "not json");
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(bare.body, R"({"error":"macOS only","ok":false})");

    auto as_text = token_only;
    // A content type that is present but not JSON is refused, even though "{}" would parse.
    as_text.emplace_back("content-type", "text/plain");
    EXPECT_EQ(test_http::fetch(f.port(), "POST", "/debug/apple-probe", as_text, "{}").status, 415);
    for (const char* target : {"/debug/apple-probe", "/debug/apple-prefetch", "/debug/apple-ladder",
                               "/debug/apple-parity", "/debug/apple-edited",
                               "/debug/apple-localfirst", "/source/apple/reveal"}) {
        auto answer = f.send("POST", target, "{not json");
        EXPECT_EQ(answer.status, 400) << target;
        // Only the start of the message is pinned; what follows it is left open.
        EXPECT_TRUE(answer.body.starts_with("Failed to parse the request body as JSON")) << target;
    }
    // These bodies parse, so they get 422 instead of 400: the first lacks lr_id, the second has a
    // number where a string is needed.
    EXPECT_EQ(f.send("POST", "/source/apple/reveal", "{}").status, 422);
    EXPECT_EQ(f.send("POST", "/source/apple/reveal", R"({"lr_id": 5})").status, 422);
}

TEST(AppleRoutes, RevealChecksTheSwitchThenTheId) {
    LoopbackSources f;
    struct Case {
        bool import_on;
        const char* lr_id;
        const char* error;
    };
    // "ap:ap:" counts as empty, so removing a single prefix is not enough. The same "ap:" gives
    // "empty lr_id" with the switch on and "apple_import_disabled" with it off, which shows that
    // the switch is checked first.
    static const Case cases[] = {
        {true, "ap:", "empty lr_id"},
        {true, "ap:ap:", "empty lr_id"},
        {true, "", "empty lr_id"},
        {true, "ap:X", "apple_only_macos"},
        {true, "X", "apple_only_macos"},
        {false, "ap:", "apple_import_disabled"},
        {false, "ap:X", "apple_import_disabled"},
    };
    for (const Case& c : cases) {
        server::set_import_on(f.state(), source::SourceKind::apple, c.import_on);
        // The extra field "other" must not cause a refusal.
        auto answer = f.post("/source/apple/reveal", {{"lr_id", c.lr_id}, {"other", 1}});
        EXPECT_EQ(answer, (json{{"ok", false}, {"error", c.error}})) << c.lr_id << c.import_on;
    }
}

TEST(AppleRoutes, OnlineSampleTakesAtMostTwentyFourApplePhotos) {
    LoopbackSources f;
    // range(30) gives 0 to 29, so ap:0 to ap:29 exceed the limit of 24 by six.
    f.sql("INSERT INTO images (lr_id, catalog) SELECT 'ap:' || i, 'Apple' FROM range(30) t(i)");
    // fp:1 is in the sampled catalog but lacks the ap: prefix, so the loop below would catch it in
    // the sample.
    f.sql("INSERT INTO images (lr_id, catalog) VALUES ('fp:1', 'Apple'), ('ap:x', 'Other')");
    auto reader = f.app().db.read_pool.lock();
    const auto sample = server::apple_online_sample(*reader, "Apple");
    EXPECT_EQ(sample.size(), 24u);
    for (const auto& id : sample)
        EXPECT_TRUE(id.starts_with("ap:")) << id;
    EXPECT_TRUE(server::apple_online_sample(*reader, "Empty").empty());
    EXPECT_TRUE(server::apple_source_online(sample));
    // An empty sample counts as online, just like a filled one.
    EXPECT_TRUE(server::apple_source_online({}));
}

TEST(OpenInPhotoLab, ChecksThePhotoAndNeverStartsAProgram) {
    LoopbackSources f;
    // A program that would leave a mark if anything started it, first on PATH and where the
    // other platform installs PhotoLab.
    const auto bin = f.dir() / "bin";
    const auto program_files = f.dir() / "Program Files";
    const auto mark = f.dir() / "started";
    for (const auto& folder : {bin, program_files / "DxO" / "DxO PhotoLab 7"}) {
        std::filesystem::create_directories(folder);
        const auto program = folder / "photolab.exe";
        // The temporary stream closes at the end of the statement, so the script is complete
        // before its permissions change.
        std::ofstream(program) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
        // Without the execute bit a launch would fail and leave no mark, and the final check would
        // prove nothing.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    testing_support::ScopedEnv env;
    // The old PATH stays behind bin so that the script could still find touch.
    env.set("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
    env.set("ProgramFiles", program_files.string());

    const auto photo = f.dir() / "bird.nef";
    f.jpeg(photo);
    std::ofstream(f.dir() / "bird.nef.dop") << "Software = \"DxO PhotoLab 7.0\"\n";
    // Only fp:1 has a path to an existing file; fp:2 has an empty path and fp:3 a NULL one, and
    // both must answer like an unknown id.
    f.sql("INSERT INTO images (lr_id, catalog, lr_path) VALUES ('fp:1', 'F', ?), "
          "('fp:2', 'F', ''), ('fp:3', 'F', NULL)",
          {photo.string()});

    struct Case {
        const char* body;
        int status;
        const char* answer;
    };
    // fp:1 passes the id and file checks, so it alone reaches the search for the program and gets
    // "photolab_not_found".
    static const Case cases[] = {
        {R"({"lr_id": 5})", 400, R"({"error":"lr_id","ok":false})"},
        {R"({})", 400, R"({"error":"lr_id","ok":false})"},
        {R"([1])", 400, R"({"error":"lr_id","ok":false})"},
        {R"({"lr_id": "fp:unknown"})", 404, R"({"error":"no_file","ok":false})"},
        {R"({"lr_id": "fp:2"})", 404, R"({"error":"no_file","ok":false})"},
        {R"({"lr_id": "fp:3"})", 404, R"({"error":"no_file","ok":false})"},
        {R"({"lr_id": "fp:1"})", 404, R"({"error":"photolab_not_found","ok":false})"},
    };
    for (const Case& c : cases) {
        auto answer = f.send("POST", "/photo/open-in-photolab", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.body;
    }
    EXPECT_EQ(f.send("POST", "/photo/open-in-photolab", "lr_id").status, 400);
    // Checked last, so that it covers every request above, including the one for fp:1.
    EXPECT_FALSE(std::filesystem::exists(mark));
}

} // namespace apple_routes_test
