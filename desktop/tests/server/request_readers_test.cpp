// Query string, JSON body and path readers: values, types and the plain-text rejections.
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using server::QueryFields;

TEST(QueryFields, DecodesAndReadsTypes) {
    // Pairs are split first and decoded afterwards: a plus sign becomes a space, while %2B becomes
    // a plus, so p holds "+7" and reads as 7. A key without "=" has empty text, which differs from
    // a missing key, and the empty pair in "&&" is skipped.
    QueryFields q = QueryFields::parse("a=x%20y+z&n=-42&f=.5&e=1e3&p=%2B7&b=true&empty=&bare&"
                                       "bad=%zz&&u=1&u=2");
    EXPECT_EQ(q.text("a"), "x y z");
    EXPECT_EQ(q.int64("n"), -42);
    EXPECT_EQ(q.float32("f"), 0.5f);
    EXPECT_EQ(q.float32("e"), 1000.0f);
    EXPECT_EQ(q.int64("p"), 7);
    EXPECT_EQ(q.boolean("b"), true);
    EXPECT_EQ(q.text("empty"), "");
    EXPECT_EQ(q.text("bare"), "");
    EXPECT_EQ(q.text("bad"), "%zz"); // a malformed escape stays as written
    EXPECT_EQ(q.text("missing"), std::nullopt);
    EXPECT_TRUE(q.finish()); // "u" was given twice but no reader asked for it
}

TEST(QueryFields, Rejections) {
    struct Case {
        std::string query;
        std::string reason;
    };
    // Each query breaks just one rule. The plus in "+-1" decodes to a space, and the number reader
    // does not trim it. The 20-digit value exceeds the int64 maximum of about 9.2e18. Floats take
    // no hexadecimal form, and a repeated key is an error here because a reader asks for n.
    const Case cases[] = {
        {"n=abc", "invalid digit found in string"},
        {"n=", "cannot parse integer from empty string"},
        {"n=1.5", "invalid digit found in string"},
        {"n=99999999999999999999", "number too large to fit in target type"},
        {"n=+-1", "invalid digit found in string"},
        {"n=1&n=2", "duplicate field `n`"},
        {"f=x", "invalid float literal"},
        {"f=0x10", "invalid float literal"},
        {"f=", "cannot parse float from empty string"},
        {"b=1", "provided string was not `true` or `false`"},
    };
    for (const Case& c : cases) {
        QueryFields q = QueryFields::parse(c.query);
        (void)q.int64("n");
        (void)q.float32("f");
        (void)q.boolean("b");
        // Readers do not report a failure themselves; it is kept until finish(), so a handler must
        // call finish() before it relies on the values. The readers whose key is missing add no
        // failure, which lets all three run on every row.
        auto done = q.finish();
        ASSERT_FALSE(done) << c.query;
        EXPECT_EQ(done.error().status, 400);
        EXPECT_EQ(done.error().text, "Failed to deserialize query string: " + c.reason) << c.query;
    }
}

TEST(QueryFields, FlagRule) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // A flag is off only when absent, empty, "0" or exactly "false". The comparison is
    // case-sensitive, so "False" switches it on, and so does "no". This is looser than boolean(),
    // which rejects anything but "true" and "false".
    const Case cases[] = {{std::nullopt, false}, {"", false},    {"0", false},  {"false", false},
                          {"1", true},           {"true", true}, {"yes", true}, {"False", true},
                          {"no", true}};
    for (const Case& c : cases) EXPECT_EQ(server::flag_on(c.value), c.on) << c.value.value_or("-");
}

server::Request json_request(std::string body, std::string type = "application/json") {
    server::Request request;
    request.method = "POST";
    // An empty type leaves the header out altogether, which is how the missing content type is
    // tested.
    if (!type.empty()) request.headers.emplace_back("content-type", std::move(type));
    request.body = std::move(body);
    return request;
}

TEST(JsonBody, ContentTypeAndSyntax) {
    struct Case {
        std::string body;
        std::string type;
        int status; // 0: read
        std::string start;
    };
    // Three stages fail with different statuses: 415 for the content type, 400 for the syntax and
    // 422 for the content. The type is matched without regard to case, may carry parameters and
    // may end in "+json". An empty body is a syntax error, not an empty object. A parsed object
    // holds one value per key, so a repeated top-level key has to be noticed during parsing.
    const Case cases[] = {
        {"{}", "application/json", 0, ""},
        {"{}", "application/json; charset=utf-8", 0, ""},
        {"{}", "Application/Problem+JSON", 0, ""},
        {"{}", "", 415, "Expected request with `Content-Type: application/json`"},
        {"{}", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
        {"", "application/json", 400, "Failed to parse the request body as JSON: "},
        {"{\"a\":1} x", "application/json", 400, "Failed to parse the request body as JSON: "},
        {R"({"a":1,"a":2})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `a`"},
        {R"({"a":{"b":1,"b":2}})", "application/json", 0, ""}, // nested values are free-form
    };
    for (const Case& c : cases) {
        auto read = server::read_json_body(json_request(c.body, c.type));
        if (c.status == 0) {
            EXPECT_TRUE(read) << c.body << " " << c.type;
            continue;
        }
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().status, c.status) << c.body;
        // Only the start is compared, because the parser's own message follows the prefix for
        // syntax errors.
        EXPECT_TRUE(read.error().text.starts_with(c.start)) << read.error().text;
        EXPECT_EQ(read.error().response().header("content-type"), "text/plain; charset=utf-8");
    }
}

TEST(JsonBody, FieldTypes) {
    nlohmann::json body = nlohmann::json::parse(
        R"({"s":"x","n":3,"d":1.5,"b":true,"l":["a","b"],"z":null,"extra":{}})");
    server::JsonFields fields(body);
    EXPECT_EQ(fields.text("s"), "x");
    EXPECT_EQ(fields.int64("n"), 3);
    EXPECT_EQ(fields.number("d"), 1.5);
    EXPECT_EQ(fields.boolean("b"), true);
    EXPECT_EQ(fields.text_list("l"), (std::vector<std::string>{"a", "b"}));
    // Null counts as absent for an optional text, but not for a list: the null list below is an
    // error, while a list that is not there reads as nullopt.
    EXPECT_EQ(fields.text("z"), std::nullopt);
    EXPECT_EQ(fields.text_list("absent"), std::nullopt);
    EXPECT_EQ(fields.required_text("s"), "x");
    EXPECT_TRUE(fields.finish());

    struct Case {
        std::string body;
        std::string reason;
    };
    // A wrong type names its field before the reason. A missing field and a body that is not an
    // object have no such prefix, since the failure belongs to the body as a whole.
    const Case cases[] = {
        {R"({"s":1})", "s: invalid type: integer `1`, expected a string"},
        {R"({"l":"a"})", "l: invalid type: string \"a\", expected a sequence"},
        {R"({"l":null})", "l: invalid type: null, expected a sequence"},
        {R"({"n":1.5})", "n: invalid type: floating point `1.5`, expected i64"},
        {R"({})", "missing field `id`"},
        {R"([])", "invalid type: sequence, expected a map"},
    };
    for (const Case& c : cases) {
        nlohmann::json parsed = nlohmann::json::parse(c.body);
        server::JsonFields f(parsed);
        (void)f.text("s");
        (void)f.text_list("l");
        (void)f.int64("n");
        // An empty array is also empty(), so the object check keeps it out and lets it fail for
        // its own type. The other rows do not ask for the id, which would add a second failure to
        // the one under test.
        if (parsed.is_object() && parsed.empty()) (void)f.required_int64("id");
        auto done = f.finish();
        ASSERT_FALSE(done) << c.body;
        EXPECT_EQ(done.error().status, 422);
        EXPECT_EQ(done.error().text,
                  "Failed to deserialize the JSON body into the target type: " + c.reason);
    }
}

TEST(PathId, SignedIntegers) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> id;
    };
    // The largest int64 is accepted and the next number up is refused rather than wrapped or
    // clamped. Text that is only partly a number, such as "1.0", is refused as a whole.
    const Case cases[] = {{"42", 42}, {"-7", -7}, {"9223372036854775807", INT64_MAX},
                          {"abc", std::nullopt}, {"1.0", std::nullopt}, {"", std::nullopt},
                          {"9223372036854775808", std::nullopt}};
    for (const Case& c : cases) {
        server::Request request;
        // The parameter is set by hand, as the router would do after a match, so no route is
        // needed.
        request.params.emplace_back("id", c.value);
        auto id = server::read_path_id(request);
        if (c.id) {
            EXPECT_EQ(id, *c.id) << c.value;
        } else {
            ASSERT_FALSE(id) << c.value;
            EXPECT_EQ(id.error().status, 400);
        }
    }
}

} // namespace
