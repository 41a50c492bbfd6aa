// Route table and routing rules, through the router built for the application.
#include "desktop/server/router.hpp"

#include "desktop/server/http_error.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using server_tests::bearer;
using server_tests::call;

TEST(RouteTable, RegistersEveryPathOnce) {
    auto patterns = server_tests::app_router().patterns();
    std::size_t partner = std::count_if(patterns.begin(), patterns.end(),
                                        [](const std::string& p) { return p.starts_with("/v1/"); });
    // Exact totals, so adding or removing a path means changing these numbers on purpose. Partner
    // paths are counted apart and are left out of the count of paths with several methods.
    EXPECT_EQ(patterns.size() - partner, 268u);
    EXPECT_EQ(partner, 22u);
    std::size_t multi = 0;
    for (const auto& p : patterns)
        if (!p.starts_with("/v1/") && server_tests::app_router().methods_of(p).size() > 1) ++multi;
    EXPECT_EQ(multi, 23u);
    // The lists are compared in order. The second one is not alphabetical, so methods_of() does
    // not sort, and the order also shows in the "allow" header.
    EXPECT_EQ(server_tests::app_router().methods_of("/v1/photos/{id}"),
              (std::vector<std::string>{"DELETE", "GET"}));
    EXPECT_EQ(server_tests::app_router().methods_of("/species-lists/{id}"),
              (std::vector<std::string>{"GET", "PUT", "DELETE"}));
}

TEST(RouteTable, BodyLimits) {
    struct Case {
        const char* path;
        std::size_t limit;
    };
    // The unknown path shows the default of 2'097'152 bytes (2 MiB), which /settings shares. The
    // partner frame path is given with a real segment, "p", so its limit is found by matching and
    // not by comparing pattern text.
    static const Case cases[] = {
        {"/identify", 134'217'728},        {"/image-hires", 134'217'728},
        {"/collections/sync", 67'108'864}, {"/report-bug", 116'042'408},
        {"/shell/invoke", 1'048'576},      {"/shell/save-file", 268'435'456},
        {"/settings", 2'097'152},
        {"/v1/frames", 33'554'432},        {"/v1/photos/p/frame", 33'554'432},
        {"/nothing-here", 2'097'152},
    };
    // The look-up takes no method: a limit belongs to the path and holds for all methods
    // registered on it.
    for (const Case& c : cases)
        EXPECT_EQ(server_tests::app_router().lookup(c.path).body_limit, c.limit) << c.path;
    // Frames are read part by part.
    EXPECT_TRUE(server_tests::app_router().lookup("/v1/frames").streams_body);
    EXPECT_TRUE(server_tests::app_router().lookup("/v1/photos/p/frame").streams_body);
}

TEST(Routing, PathAndMethodRules) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow; // expected "allow" header, or null
    };
    // The path is matched first and the method second. PUT on /trips/resolve is therefore a 405
    // that allows only POST, although the pattern behind /trips/12 accepts PUT. "allow" lists the
    // registered methods, with HEAD added after GET. Statuses such as 415, 403 and 503 come from
    // beyond the matching and show that a route was found.
    static const Case cases[] = {
        {"GET", "/health", 200, nullptr},
        {"HEAD", "/health", 200, nullptr},
        {"GET", "/v1/health", 200, nullptr},    // a different route from /health
        {"PUT", "/trips/resolve", 405, "POST"}, // the literal route wins, whatever the method
        {"GET", "/trips/12", 405, "PUT,DELETE"},
        {"PUT", "/trips/12", 415, nullptr}, // matched; the handler wants a JSON body
        {"GET", "/v1/photos/7", 404, nullptr}, // no such photo without a database
        {"DELETE", "/v1/photos/7", 403, nullptr},
        {"PUT", "/v1/photos/7", 405, "DELETE,GET,HEAD"},
        {"GET", "/batch", 200, nullptr},
        {"GET", "/batch/", 404, nullptr}, // a trailing slash is significant
        {"GET", "/nothing-here", 404, nullptr},
        {"POST", "/health", 405, "GET,HEAD"},
        {"GET", "/collection/a%20b/shots", 503, nullptr}, // matched; the frame has no database
        {"GET", "/collection//shots", 404, nullptr}, // a parameter needs a non-empty segment
        {"POST", "/thesaurus", 405, "GET,HEAD,PUT"},
    };
    for (const Case& c : cases) {
        auto res =
            call(server_tests::app_router(), c.method, c.target, {{"authorization", bearer()}});
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        auto allow = res.header("allow");
        if (c.allow) {
            // Stops the test before the next line reads a header that is not there.
            ASSERT_TRUE(allow) << c.method << " " << c.target;
            EXPECT_EQ(*allow, c.allow) << c.method << " " << c.target;
        } else {
            EXPECT_FALSE(allow) << c.method << " " << c.target;
        }
    }
}

TEST(Routing, NotFoundHasEmptyBodyAndStubsSayNotImplemented) {
    auto missing = call(server_tests::app_router(), "GET", "/nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
    // A row not built yet is served by `not_implemented`; which rows remain changes over time.
    server::Router stubs;
    // A router of its own keeps this check independent of the application's table.
    stubs.add("GET", "/not-built-yet", &server::not_implemented);
    auto stub = call(stubs, "GET", "/not-built-yet");
    EXPECT_EQ(stub.status, 501);
    EXPECT_EQ(stub.body, R"({"error":"not_implemented"})");
}

// A handler that echoes its route parameters.
Result<server::Response> echo_params(server::ServerState&, const server::Request& request) {
    std::string out;
    // Writes parameters in stored order, so a test can check names, decoded values and order in
    // one string.
    for (const auto& [name, value] : request.params)
        out += name + "=" + value + ";";
    return server::Response::text(200, out);
}

Result<server::Response> literal(server::ServerState&, const server::Request&) {
    return server::Response::text(200, "literal");
}

TEST(Routing, LiteralBeforeParameterWithFallBack) {
    server::Router router;
    router.add("GET", "/a/lit/c", &literal);
    router.add("GET", "/a/{x}/b", &echo_params);
    router.add("GET", "/runs/{id}/{action}", &echo_params);
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // For /a/lit/b the matcher enters the literal "lit", finds only "c" below it, goes back and
    // takes {x} with the value "lit". Escapes are decoded in the value, so %C3%A9 arrives as the
    // two bytes of é. A malformed escape makes the path unknown, whereas in a query string it
    // stays as text.
    static const Case cases[] = {
        {"/a/lit/c", 200, "literal"},
        {"/a/lit/b", 200, "x=lit;"}, // the literal branch has no /b: fall back
        {"/a/%C3%A9t%C3%A9/b", 200, "x=\xC3\xA9t\xC3\xA9;"},
        {"/runs/7/stop", 200, "id=7;action=stop;"},
        {"/a/%zz/b", 404, ""}, // malformed escape
        {"/a//b", 404, ""},
    };
    for (const Case& c : cases) {
        auto res = call(router, "GET", c.target);
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
    }
}

TEST(Routing, ARequestIsMatchedOnceAndAgainWhenItsPathChanges) {
    server::Router router;
    router.add("GET", "/a/{x}/b", &echo_params);
    router.add("GET", "/runs/{id}/{action}", &echo_params);
    router.add("GET", "/files/{*rest}", &echo_params);
    // The options are attached by pattern, so the text must be the same as the one given to add().
    router.set_options("/files/{*rest}", server::RouteOptions{.body_limit = 10});
    struct Case {
        const char* path;
        std::size_t limit;
        int status;
        const char* body;
    };
    // The order of the rows matters because they share one request. /nothing-here follows /files/
    // to show that the limit of 10 does not stick, and the last row would show old parameters if
    // they were not cleared. The rest parameter may be empty, unlike {x}, which needs a segment.
    static const Case cases[] = {
        {"/a/one/b", server::DEFAULT_BODY_LIMIT, 200, "x=one;"},
        {"/runs/7/stop", server::DEFAULT_BODY_LIMIT, 200, "id=7;action=stop;"},
        {"/files/x//y/", 10, 200, "rest=x//y/;"}, // the rest is taken as it stands
        {"/files/", 10, 200, "rest=;"},
        {"/nothing-here", server::DEFAULT_BODY_LIMIT, 404, ""},
        {"/a/two/b", server::DEFAULT_BODY_LIMIT, 200, "x=two;"},
    };
    // One request record, as a connection keeps it from request to request: the frame's look-up
    // is kept for the layers and the handler, and a new path is matched afresh.
    server::Request request;
    request.method = "GET";
    for (const Case& c : cases) {
        // Both fields change together, since the request carries the path and the full target
        // separately; without a query they are equal.
        request.path = c.path;
        request.target = c.path;
        // The look-up takes the request itself, not just its path, so the match can be kept in it
        // for handle() to use.
        EXPECT_EQ(router.lookup(request).body_limit, c.limit) << c.path;
        auto res = router.handle(request);
        EXPECT_EQ(res.status, c.status) << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
    }
}

Result<server::Response> failing(server::ServerState&, const server::Request&) {
    return fail(Errc::not_found, "no such trip");
}

Result<server::Response> throwing(server::ServerState&, const server::Request&) {
    // The text must not reach the client: the test below expects a general message instead of
    // "boom".
    throw std::runtime_error("boom");
}

TEST(Routing, HandlerFailuresBecomeJsonErrors) {
    server::Router router;
    router.add("GET", "/fails", &failing);
    router.add("GET", "/throws", &throwing);
    auto failed = call(router, "GET", "/fails");
    // The error code selects both the status and the "error" text, and the message is passed on as
    // it is. An exception is caught by the router and becomes a 500, so it does not end the
    // caller.
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(failed.body, R"({"error":"not_found","message":"no such trip"})");
    auto thrown = call(router, "GET", "/throws");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body, R"({"error":"internal","message":"unexpected failure"})");
}

TEST(Routing, AFallbackAnswersUnknownPathsBehindTheLayers) {
    server::Router router;
    router.add("GET", "/fails", &failing);
    // The fallback throws so that its 500 cannot be mistaken for the router's usual 404.
    router.set_fallback(&throwing);
    int layered = 0;
    router.layer([&](server::Request& request, const server::Next& next) {
        ++layered;
        return next(request);
    });
    EXPECT_EQ(call(router, "GET", "/nothing-here").status, 500);
    // /fails is registered but /fails/x is not: a longer path does not match a shorter pattern, so
    // it goes to the fallback.
    EXPECT_EQ(call(router, "POST", "/fails/x").status, 500);
    // Checked before the 405 request below, so the count covers just the two fallback answers.
    EXPECT_EQ(layered, 2);
    // A known path with another method is still the frame's 405.
    EXPECT_EQ(call(router, "POST", "/fails").status, 405);
}

} // namespace
