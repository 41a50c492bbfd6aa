// Admission, unmatched paths and the error body of the partner routes.
#include "desktop/v1/api_error.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace partner_router_test {

using partner_tests::Partner;

// Checks what a partner gets back when a request fails or is refused. The first test calls the
// error builders directly and compares their JSON bodies byte for byte, so key order and spacing
// count. The other two send requests through the router of a Partner built inside the test, with
// and without the token, and tell the layers apart by status and body. Refused writes are also
// checked through the library's state, by comparing a row count taken before the calls with one
// taken after them.
TEST(PartnerErrors, BodyIsCompactWithSortedKeysAndTheCallersDetails) {
    struct Case {
        nlohmann::json details;
        const char* expected;
    };
    // The details may be null, an object, an array or a bare string, and are embedded as JSON of
    // that type. The braces in {{"max", 200}} make an object because the inner list is a pair that
    // starts with a string.
    static const Case cases[] = {
        {nullptr,
         R"({"error":{"code":"photo_not_found","details":null,"message":"no photo with this id"}})"},
        {{{"max", 200}},
         R"({"error":{"code":"photo_not_found","details":{"max":200},"message":"no photo with this id"}})"},
        {nlohmann::json::array({"a", 1}),
         R"({"error":{"code":"photo_not_found","details":["a",1],"message":"no photo with this id"}})"},
        {"text",
         R"({"error":{"code":"photo_not_found","details":"text","message":"no photo with this id"}})"},
    };
    for (const Case& c : cases) {
        auto answer = server::api_error_details(404, "photo_not_found", "no photo with this id",
                                                    c.details);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, c.expected);
        EXPECT_EQ(answer.header("content-type"), "application/json");
    }
    // The short form without details must write the same body as explicit null details: the
    // "details" key stays present.
    EXPECT_EQ(server::api_error(404, "photo_not_found", "no photo with this id").body,
              cases[0].expected);
    server::ServerState state;
    auto fallback = server::route_not_found(state, server::Request{});
    // The result is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->status, 404);
    EXPECT_EQ(fallback->body,
              R"({"error":{"code":"not_found","details":null,"message":"no such route"}})");
}

TEST(PartnerRouter, AdmitsByTokenAndAnswersUnknownPathsAsTheFrameDoes) {
    Partner partner;
    // Without the token: refused before the router, with the frame's own 401 (no long poll).
    for (const char* target : {"/v1/health", "/v1/photos?ids=a", "/v1/changes?wait=2"}) {
        auto refused = server_tests::call_without_token(*partner.router, "GET", target);
        EXPECT_EQ(refused.status, 401) << target;
        // Compared with the builder's own body instead of a literal, so the wording of the 401 may
        // change without touching this test.
        EXPECT_EQ(refused.body, server::unauthorized().body) << target;
        EXPECT_EQ(refused.header("www-authenticate"), "Bearer") << target;
    }
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // An unknown path gives 404, a known path with the wrong method 405. That difference carries
    // the third case: read as a photo id, "links" would reach the photo handler, which answers 404
    // for an id it does not find.
    static const Case cases[] = {
        {"GET", "/v1/nope", 404},
        {"POST", "/v1/health", 405},
        // A literal path for POST only, never read as a photo id.
        {"GET", "/v1/photos/links", 405},
    };
    for (const Case& c : cases) {
        auto answer = server_tests::call(*partner.router, c.method, c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        // The empty body separates these answers from the JSON error body that route_not_found
        // builds in the test above.
        EXPECT_EQ(answer.body, "") << c.target;
    }
    // The path and method are valid here, so the 403 comes from the origin header alone, and its
    // body is plain text, not the JSON error form.
    auto foreign = server_tests::call(*partner.router, "GET", "/v1/health",
                                      {{"origin", "https://example.com"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "forbidden");
    // DELETE and GET of one photo path reach different handlers.
    EXPECT_EQ(server_tests::call(*partner.router, "DELETE", "/v1/photos/x").status, 403);
    EXPECT_EQ(partner.get("/v1/photos/x").status, 404);
}

TEST(PartnerRouter, SourceLinkMatchOpenAndRevealRoutesNeedTheToken) {
    Partner partner;
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    // The bodies are ones that would have an effect if let through: the apple declaration, for
    // instance, would add a catalog row and raise the count checked at the end.
    static const Case cases[] = {
        {"GET", "/v1/sources", ""},
        {"POST", "/v1/sources/declare", R"({"kind":"apple"})"},
        {"PUT", "/v1/sources/x/links", R"({"source_uuid":"u"})"},
        {"PUT", "/v1/photos/x/links", R"({"ref":"r"})"},
        {"POST", "/v1/photos/links", R"({"links":[]})"},
        {"POST", "/v1/photos/match", R"({"candidates":[]})"},
        {"POST", "/v1/open", R"({"photoIds":["a"]})"},
        {"GET", "/havrel/reveal-url/x", ""},
        {"POST", "/havrel/reveal", R"({"lr_id":"x"})"},
    };
    // Taken before the calls, so the check is relative and holds whatever rows the fixture starts
    // with.
    const auto catalogs = partner.rows("SELECT count(*) FROM catalogs");
    for (const Case& c : cases) {
        auto refused = server_tests::call_without_token(
            *partner.router, c.method, c.target, {{"content-type", "application/json"}}, c.body);
        EXPECT_EQ(refused.status, 401) << c.method << " " << c.target;
        EXPECT_EQ(refused.body, server::unauthorized().body) << c.target;
    }
    // Nothing was done: no catalog declared, no open queued.
    EXPECT_EQ(partner.rows("SELECT count(*) FROM catalogs"), catalogs);
    EXPECT_FALSE(partner.app().pending_open.get());
}

} // namespace partner_router_test
