// The cloud client's request routine against the local stand-in: retries and their delays, the
// one token renewal, the mapping of statuses and error bodies, cancelling a back-off, and the
// paged listings.
#include "desktop/tests/lrcloud/lrcloud_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace lrcloud_request_test {

using namespace lrcloud_tests;
using server::ApiError;
using Kind = ApiError::Kind;
using json = nlohmann::json;

json answer(int status, std::string body = "", json headers = json::object()) {
    return {{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

// One row of the table below. Kind::Unexpected doubles as the mark of a case that must succeed
// with the id "x", so a row cannot expect a real Unexpected error. `forced` counts token renewals,
// and an empty `display` leaves the error's text unchecked.
struct SendCase {
    const char* name;
    json answers;
    Kind kind;
    std::size_t requests;
    std::vector<std::uint64_t> waits;
    int forced = 0;
    std::string display = {};
};

// Four delays allow five requests, so a service that keeps answering 503 or 429 is asked five
// times and its last status becomes the error. A renewal after a 401 is not part of that sequence:
// it sends the request again at once, adds no wait and happens a single time.
TEST(LrCloudRequest, StatusesRetriesAndErrors) {
    const json ok = answer(200, R"({"id":"x"})");
    // Retry-After replaces the delay of its step: 120 s is cut to 60000 ms, " +3 " is read as 3000
    // ms, and a date is not a number, so the client's own 10 ms applies. A dropped connection and
    // a 429 draw on the same sequence, hence 10 and then 20. Code 4300 in a 403 is handled like a
    // 401. The error code outranks the status: a 403 with 1002 means AlreadyExists, a 404 with
    // 1000 CatalogChanged and with 1001 NotFound. A 501 is not retried, although it is a 5xx.
    const SendCase cases[] = {
        {"five 503", json::array({answer(503)}), Kind::Http, 5, {10, 20, 40, 80}, 0,
         "Lightroom HTTP 503"},
        {"five 429", json::array({answer(429)}), Kind::RateLimited, 5, {10, 20, 40, 80}},
        {"429 Retry-After 120 is capped", {answer(429, "", {{"Retry-After", "120"}}), ok},
         Kind::Unexpected, 2, {60000}},
        {"429 Retry-After 3", {answer(429, "", {{"Retry-After", " +3 "}}), ok}, Kind::Unexpected,
         2, {3000}},
        {"429 Retry-After date", {answer(429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}), ok},
         Kind::Unexpected, 2, {10}},
        {"drop then 429 share one sequence", {{{"mode", "drop"}}, answer(429), ok},
         Kind::Unexpected, 3, {10, 20}},
        {"401 then 200", {answer(401), ok}, Kind::Unexpected, 2, {}, 1},
        {"401 twice", json::array({answer(401)}), Kind::SignInRequired, 2, {}, 1},
        {"4300 then 401", {answer(403, R"({"error_code":4300})"), answer(401)},
         Kind::SignInRequired, 2, {}, 1},
        {"403 code 1002 number", {answer(403, R"({"code":1002})")}, Kind::AlreadyExists, 1, {}},
        {"403 code 1002 text", {answer(403, R"({"code":" 1002 "})")}, Kind::AlreadyExists, 1, {}},
        {"403 ResourceExistsError", {answer(403, R"({"code":7,"type":"ResourceExistsError"})")},
         Kind::AlreadyExists, 1, {}},
        {"plain 403", {answer(403, R"({"code":"","error_code":"E9","description":[1],"message":"no"})")},
         Kind::Http, 1, {}, 0, "Lightroom HTTP 403 (code E9): no"},
        {"404 guard 1000", {answer(404, "while (1) {}\n{\"code\":1000}")}, Kind::CatalogChanged,
         1, {}},
        {"404 1001", {answer(404, R"({"code":1001})")}, Kind::NotFound, 1, {}},
        {"409 bare", {answer(409)}, Kind::Http, 1, {}, 0, "Lightroom HTTP 409"},
        {"501 at once", {answer(501)}, Kind::Http, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each row, so that requests, waits and renewals are counted from zero.
        CloudService cloud;
        cloud.server.set_routes({{"/v2/catalog", {{"answers", c.answers}}}});
        auto id = cloud.client().catalog_id(never());
        if (c.kind == Kind::Unexpected) {
            ASSERT_TRUE(id) << id.error().display();
            EXPECT_EQ(*id, "x");
        } else {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().kind, c.kind) << id.error().display();
            if (!c.display.empty()) {
                EXPECT_EQ(id.error().display(), c.display);
            }
        }
        EXPECT_EQ(cloud.requests_to("/v2/catalog").size(), c.requests);
        // The whole list is compared, so a row with {} also proves that the client did not wait at
        // all.
        EXPECT_EQ(cloud.waits, c.waits);
        EXPECT_EQ(cloud.tokens->forced.load(), c.forced);
    }
}

TEST(LrCloudRequest, ASlowAnswerIsATransientFailure) {
    CloudService cloud;
    cloud.server.set_routes({{"/v2/catalog", {{"delay", 3}, {"body", "{}"}}}});
    // The 3 s answer outlasts the 1 s limit of each attempt. The single delay of 10 ms leaves two
    // attempts, and the second timeout is returned as a Network error.
    auto body = cloud.client().with_retry_delays({10}).send(cloud.base() + "/catalog",
                                                            std::chrono::seconds(1), never());
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, Kind::Network);
    EXPECT_TRUE(testing_support::wait_until([&] { return cloud.requests_to("/v2/catalog").size() == 2; }));
    EXPECT_EQ(cloud.waits, (std::vector<std::uint64_t>{10}));
}

TEST(LrCloudRequest, EveryRequestCarriesTheTokenAndTheKey) {
    CloudService cloud;
    // The 401 forces a renewal between the two requests. The second one must therefore carry
    // tok-1; sending the old header again would only repeat the refusal.
    cloud.server.set_routes({{"/v2/catalog", {{"answers", {answer(401), answer(200, R"({"id":"c"})")}}}}});
    ASSERT_TRUE(cloud.client().catalog_id(never()));
    const auto sent = cloud.requests_to("/v2/catalog");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-0");
    EXPECT_EQ(sent[1]["headers"]["authorization"], "Bearer tok-1");
    for (const auto& r : sent)
        EXPECT_EQ(r["headers"]["x-api-key"], CLIENT_ID);
}

// The two layers judge an empty 200 differently. send() hands the empty body on as a success,
// while get_json() has to parse it, and empty text is not a JSON document.
TEST(LrCloudRequest, EmptySuccessIsABodyButNotJson) {
    CloudService cloud;
    cloud.server.set_routes({{"/v2/catalog", answer(200)}});
    auto client = cloud.client();
    auto body = client.send(cloud.base() + "/catalog", std::chrono::seconds(5), never());
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->empty());
    auto doc = client.get_json(cloud.base() + "/catalog", never());
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind, Kind::Unexpected);
}

TEST(LrCloudRequest, TrailingSlashesOfTheBaseAreDropped) {
    // No request is sent here, so the client needs no token source.
    auto client = server::Client::create("https://h.example/v2///", "id", nullptr);
    EXPECT_EQ(client.base(), "https://h.example/v2");
    // A base made only of slashes shrinks to the empty string; the trimming must stop there.
    EXPECT_EQ(server::Client::create("///", "id", nullptr).base(), "");
}

TEST(LrCloudRequest, CancelDuringABackOffEndsWithinAFifthOfASecond) {
    CloudService cloud;
    cloud.server.set_routes({{"/v2/catalog", answer(503)}});
    auto client = server::Client::create(cloud.base(), CLIENT_ID, cloud.tokens)
                      .with_retry_delays({8000});
    // The first question comes before the request, the second as the back-off starts, each
    // later one after a 200 ms slice of it: the fifth, a cancellation, ends the back-off there,
    // long before its 8 s are over and the request is sent again.
    int asked = 0;
    // Question 1 precedes the request, 2 comes at 0 ms of the back-off, 3 at 200 ms, 4 at 400 ms
    // and 5 at 600 ms. A cancel is thus noticed at most one slice after it is made.
    auto id = client.catalog_id([&] { return ++asked == 5; });
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, Kind::Cancelled);
    EXPECT_EQ(asked, 5);
    // A second request would mean that the cancelled back-off had still led to a retry.
    EXPECT_EQ(cloud.requests_to("/v2/catalog").size(), 1u);
}

// The check is asked even when there is no time to wait. The scan bed relies on this: its waiter
// records the delay and then calls wait(cancel, 0), so a cancelled scan still stops there.
TEST(LrCloudRequest, WaitOfZeroStillAsksTheCheck) {
    EXPECT_TRUE(server::wait(never(), 0));
    auto cancelled = server::wait([] { return true; }, 0);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
}

TEST(LrCloudRequest, ErrorBodies) {
    using server::parse_error_body;
    // Each field falls through to the next candidate when the first is unusable: a code of blanks
    // gives way to "error_code", and a description that is not text gives way to "message".
    const auto a = parse_error_body(R"({"code":"  ","error_code":"E1","description":{},"message":"m"})");
    EXPECT_EQ(a.code, "E1");
    EXPECT_EQ(a.message, "m");
    // The guard before the JSON is skipped without spaces or a line break too, unlike the spelling
    // in the 404 row above. A numeric code becomes text and the description loses its outer
    // blanks.
    const auto b = parse_error_body("while(1){}{\"code\":1002,\"description\":\" d \"}");
    EXPECT_EQ(b.code, "1002");
    EXPECT_EQ(b.message, "d");
    // A body that is not JSON is no failure of its own: both fields stay unset, and the caller
    // still has the status to report.
    const auto c = parse_error_body("not json");
    EXPECT_FALSE(c.code);
    EXPECT_FALSE(c.message);
}

TEST(LrCloudRequest, EncodesPathSegmentsAsAForm) {
    // A space becomes "+", "*-._" stay as they are, "~" is escaped, and "é" is escaped byte by
    // byte as UTF-8. The escaped slash keeps an id that contains one within a single path segment.
    EXPECT_EQ(server::enc("a b/c*-._~é"), "a+b%2Fc*-._%7E%C3%A9");
}

// Pages: "base" with relative links, the page's own address otherwise, loops and bad hosts.
TEST(LrCloudRequest, PaginateFollowsLinksAndRefusesLoopsAndOtherHosts) {
    CloudService cloud;
    const std::string page2 = "/v2/catalogs/c/albums/a/assets?page=2";
    const std::string page3 = "/v2/catalogs/c/albums/a/assets?page=3";
    const std::string first = "/v2/catalogs/c/albums/a/assets?limit=500";
    // Page 1 names a "base", so its link is resolved against /catalogs/c/. Page 2 has none, so
    // "assets?page=3" is resolved against that page's own address, under albums/a/. Asset 2 is
    // listed on both pages and must come out once, and the entry without an "asset" is passed
    // over.
    cloud.server.set_routes(
        {{first,
          answer(200, json{{"base", cloud.base() + "/catalogs/c/"},
                           {"resources", {{{"asset", {{"id", "1"}}}}, {{"asset", {{"id", "2"}}}}}},
                           {"links", {{"next", {{"href", "albums/a/assets?page=2"}}}}}}
                          .dump())},
         {page2, answer(200, json{{"resources", {{{"asset", {{"id", "2"}}}}, {{"x", 1}}}},
                                  {"links", {{"next", {{"href", "assets?page=3"}}}}}}
                                 .dump())},
         {page3, answer(200, json{{"resources", {{{"asset", {{"id", "3"}}}}}}}.dump())}});
    auto ids = cloud.client().album_asset_ids("c", "a", never());
    ASSERT_TRUE(ids) << ids.error().display();
    EXPECT_EQ(*ids, (std::vector<std::string>{"1", "2", "3"}));

    // A link back to the first page, after that page was handed on.
    cloud.server.set_routes(
        {{first, answer(200, json{{"resources", {{{"asset", {{"id", "1"}}}}}},
                                  {"links", {{"next", {{"href", "?limit=500"}}}}}}
                                 .dump())}});
    int pages = 0;
    // paginate() is called directly to count the pages handed on. "?limit=500" resolves to the
    // address just read, so the loop is found only after the callback has run once: a caller may
    // hold part of a listing when the call fails.
    auto looped = cloud.client().paginate(cloud.base() + "/catalogs/c/albums/a/assets?limit=500",
                                          never(), [&](std::vector<json>) { ++pages; });
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().text, "pagination loops on " + cloud.base() + "/catalogs/c/albums/a/assets?limit=500");
    EXPECT_EQ(pages, 1);

    // "resources" of the wrong type.
    cloud.server.set_routes({{first, answer(200, R"({"resources":"x"})")}});
    // A wrong type is an error, whereas a missing or null "resources" is an ordinary end of the
    // listing, as the next test shows.
    auto bad = cloud.client().album_asset_ids("c", "a", never());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "unexpected Lightroom response: `resources` is not an array");

    // A next link to another port never receives the token.
    const auto before = cloud.server.requests().size();
    cloud.server.set_routes(
        {{first, answer(200, json{{"resources", {{{"asset", {{"id", "1"}}}}}},
                                  {"links", {{"next", {{"href", "https://127.0.0.1:1/v2/x"}}}}}}
                                 .dump())}});
    auto elsewhere = cloud.client().album_asset_ids("c", "a", never());
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().text, "bad next link \"https://127.0.0.1:1/v2/x\": not the API's host");
    // The port counts as part of the host, so the link is refused even though the address is the
    // same. Just the first page was requested.
    EXPECT_EQ(cloud.server.requests().size(), before + 1);
}

TEST(LrCloudRequest, PagesWithoutResourcesEndTheListing) {
    CloudService cloud;
    const std::string first = "/v2/catalogs/c/albums/a/assets?limit=500";
    // The third body has a next link but an empty page; the empty page ends the listing and the
    // link is not followed.
    for (const char* body : {R"({})", R"({"resources":null})",
                             R"({"resources":[],"links":{"next":{"href":"?p=2"}}})"}) {
        cloud.server.set_routes({{first, answer(200, body)}});
        auto ids = cloud.client().album_asset_ids("c", "a", never());
        ASSERT_TRUE(ids) << body;
        EXPECT_TRUE(ids->empty());
    }
    EXPECT_EQ(cloud.requests_to("/v2/catalogs/c/albums/a/assets?p=2").size(), 0u);
}

} // namespace lrcloud_request_test
