// Hostile input over the real routes: query strings that are not UTF-8 or hold numbers out of
// range, and JSON bodies nested past the one limit, are refused with 400 and no answer carries a
// database's or a library's own text.
#include "desktop/server/request_readers.hpp"

#include "core/common/json_depth.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace hostile_input_test {

// What a database or a JSON library says of itself, never for a client.
bool leaks_internals(const std::string& body) {
    // The search is case-sensitive and matches parts of words: "binding" counts as a leak, a
    // lower-case "select" does not.
    for (const char* word : {"duckdb", "Binder", "SELECT", "bind", "json.exception", "[json"})
        if (body.find(word) != std::string::npos) return true;
    return false;
}

TEST(HostileInput, QueryStringsAreRefusedBeforeTheHandlerWorks) {
    sources_fixture::Sources f;
    struct Case {
        const char* target;
        const char* reason; ///< the end of the 400's text
    };
    // The byte %ff can begin no UTF-8 sequence, and %c3 announces a second byte that never comes.
    // One row puts the bad byte in a parameter's name instead of its value. 18446744073709551616
    // is 2^64, one more than an unsigned 64-bit number holds.
    static const Case cases[] = {
        {"/detections?catalog=%ff", "invalid UTF-8 in the query string"},
        {"/detections?lr_id=%ff", "invalid UTF-8 in the query string"},
        {"/detections?lr_id=a%c3", "invalid UTF-8 in the query string"},
        {"/detections?limit=-1", "limit: number too small to fit in target type"},
        {"/detections?offset=-1", "offset: number too small to fit in target type"},
        {"/rerun/preview?scope=%ff", "invalid UTF-8 in the query string"},
        {"/rerun/preview?%ff=1", "invalid UTF-8 in the query string"},
        {"/pending-actions?wait=18446744073709551616",
         "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        const server::Response answer = f.get(c.target);
        EXPECT_EQ(answer.status, 400) << c.target << ": " << answer.body;
        // Only the start and the end of the text are fixed; what stands between them, such as a
        // field name before the reason, may vary.
        EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: ")) << c.target;
        EXPECT_TRUE(answer.body.ends_with(c.reason)) << c.target << ": " << answer.body;
        EXPECT_FALSE(leaks_internals(answer.body)) << c.target << ": " << answer.body;
    }
    // The same routes with sound values still answer.
    for (const char* target : {"/detections?limit=0&offset=0&catalog=caf%C3%A9",
                               "/rerun/preview?scope=all"})
        EXPECT_EQ(f.get(target).status, 200) << target;
}

TEST(HostileInput, DeepJsonBodiesAreRefusedOnEveryJsonRoute) {
    sources_fixture::Sources f;
    // The brackets balance, so the text is well-formed JSON and only its depth can be the ground
    // for refusal.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Here the depth lies under an object member, so a check that looked only at a leading run of
    // brackets would miss it.
    const std::string deep_member =
        "{\"paths\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    std::string at_limit = std::string(common::kMaxJsonDepth, '[');
    at_limit += std::string(common::kMaxJsonDepth, ']');
    static const char* const routes[] = {
        "/source/classify-drop", "/source/independent/add", "/lr-scope/count",
        "/pending-actions/ack",
    };
    for (const char* route : routes) {
        for (const std::string* body : {&deep, &deep_member}) {
            const server::Response answer = f.post(route, *body);
            EXPECT_EQ(answer.status, 400) << route;
            EXPECT_EQ(answer.body, "Failed to parse the request body as JSON: nested deeper than " +
                                       std::to_string(common::kMaxJsonDepth) + " levels")
                << route;
        }
        // At the limit the body is read and refused for its shape, not its depth.
        EXPECT_EQ(f.post(route, at_limit).status, 422) << route;
    }
}

TEST(HostileInput, PathParametersThatAreNotUtf8AreRefused) {
    sources_fixture::Sources f;
    for (const char* target : {"/collection/%ff/shots", "/collection/%ff/species/x",
                               "/collection/1/species/a%c3"}) {
        const server::Response answer = f.get(target);
        EXPECT_EQ(answer.status, 400) << target << ": " << answer.body;
        EXPECT_EQ(answer.body, "Invalid URL: invalid UTF-8 in the path") << target;
    }
    // Only the decoding matters here: %C3%A9 is a complete two-byte character, so the path must
    // pass, whatever the route then says about a collection of that name.
    EXPECT_NE(f.get("/collection/caf%C3%A9/shots").status, 400);
}

TEST(HostileInput, NamesLongerThanAnyNameAreRefusedBeforeTheQuery) {
    sources_fixture::Sources f;
    struct Case {
        const char* route;
        const char* key;
    };
    // Each key is sent alone, and the refusal must name the key that was sent, so both keys of the
    // first route are tried.
    static const Case cases[] = {
        {"/catalog/forget", "name"},
        {"/catalog/forget", "catalog"},
        {"/source/independent/remove-photo", "lr_id"},
    };
    for (const Case& c : cases) {
        // Nested braces whose inner list is a pair starting with a string build an object, here
        // one member holding 200,000 letters.
        const std::string body =
            nlohmann::json{{c.key, std::string(200'000, 'a')}}.dump();
        const server::Response answer = f.post(c.route, body);
        EXPECT_EQ(answer.status, 400) << c.route;
        // The cut at 80 characters still holds the whole expected message and keeps a failure
        // report short should the answer repeat the name.
        EXPECT_EQ(answer.body.substr(0, 80), std::string("`") + c.key + "` is longer than 16384 bytes")
            << c.route;
        // A name at the limit reaches the handler.
        const std::string at_limit =
            nlohmann::json{{c.key, std::string(16'384, 'a')}}.dump();
        EXPECT_EQ(f.post(c.route, at_limit).status, 200) << c.route;
    }
}

TEST(HostileInput, MalformedBodiesAreAnsweredWithTheirPlaceOnly) {
    sources_fixture::Sources f;
    struct Case {
        std::string body;
        const char* place;
    };
    // Places count from 1. The first text ends after nine characters, so its error is at column
    // 10. In the third, the unexpected "b" fills columns 14 to 16 and is reported at its last
    // character. An empty body fails at column 1.
    static const Case cases[] = {
        {R"({"name": )", "line 1, column 10"},
        {"{\n  \"name\": \"a\",\n}", "line 3, column 1"},
        {R"({"name": "a" "b"})", "line 1, column 16"},
        {"\xff", "line 1, column 1"},
        {"", "line 1, column 1"},
    };
    for (const char* route : {"/catalog/forget", "/source/independent/remove-photo"}) {
        for (const Case& c : cases) {
            const server::Response answer = f.post(route, c.body);
            EXPECT_EQ(answer.status, 400) << route << ": " << c.body;
            // Full equality leaves no room for a piece of the body or the parser's own wording.
            EXPECT_EQ(answer.body, std::string("Failed to parse the request body as JSON: "
                                               "syntax error at ") +
                                       c.place)
                << route << ": " << c.body;
            EXPECT_FALSE(leaks_internals(answer.body)) << answer.body;
        }
    }
}

TEST(HostileInput, ReadRoutesAnswerWhileTheWriterIsHeld) {
    sources_fixture::Sources f;
    // Inserted before the loop takes the writer; the first route below asks for this catalog by
    // name.
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Cat', '/nowhere/Cat.lrcat', "
          "'lightroom')");
    for (const char* target :
         {"/orphans?catalog=Cat", "/sync/fields", "/keywords/rewrite/preview"}) {
        // Held in an optional so that the lock can be given back before the end of the loop body.
        std::optional<db::WriterGuard> writer(f.app().db.writer.lock());
        // 0 is no HTTP status, so it means that the reader has no answer yet.
        std::atomic<int> status{0};
        std::thread reader([&] { status = f.get(target).status; });
        EXPECT_TRUE(testing_support::wait_until([&] { return status != 0; })) << target;
        // Must come before the join: a route that did need the writer would otherwise never
        // finish, and the test would hang instead of reporting the failed wait.
        writer.reset();
        reader.join();
        EXPECT_EQ(status, 200) << target;
    }
}

TEST(HostileInput, JsonDepthCountsBracketsOutsideStrings) {
    struct Case {
        std::string text;
        int max;
        bool within;
    };
    // Brackets inside strings do not count, and an escaped quote does not end a string. In the row
    // with the escaped backslash the next quote does end it, so the brackets after it count and
    // reach depth 3, over the limit of 2. Closing brackets with nothing open are no error: the two
    // openers after them still fit in 2.
    static const Case cases[] = {
        {"[[1]]", 2, true},
        {"[[[1]]]", 2, false},
        {R"({"a":{"b":[]}})", 3, true},
        {R"({"a":{"b":[{}]}})", 3, false},
        {R"(["[[[[", "\"[[["])", 1, true},
        {R"(["\\", [[]]])", 2, false},
        {"]]]][[", 2, true},
        {"", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::json_depth_within(c.text, c.max), c.within) << c.text;
    // The refusal comes back as a discarded value, not as an exception.
    EXPECT_TRUE(common::parse_outside_json(std::string(100'000, '[')).is_discarded());
    EXPECT_EQ(common::parse_outside_json(R"({"a":[1]})"), nlohmann::json({{"a", {1}}}));
}

} // namespace hostile_input_test
