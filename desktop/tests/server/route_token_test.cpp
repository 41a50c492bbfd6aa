// The token over the real loopback server: every registered GET route refuses a request without
// it, except the exempt list; the partner routes and the bearer forms.
#include "desktop/server/local_auth.hpp"

#include "desktop/server/routes.hpp"
#include "desktop/tests/page/page_server.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace {

// The exact body of the token check's refusal. The second test also uses it to tell that refusal
// from an answer given by the route.
constexpr std::string_view REFUSAL =
    R"({"error":"unauthorized","message":"this route requires the local API token"})";

/// A path the pattern matches: parameters become "1", a last "{*rest}" names a page file.
std::string concrete_path(const std::string& pattern) {
    std::string out;
    std::size_t at = 0;
    while (at < pattern.size()) {
        if (pattern[at] != '{') {
            out += pattern[at++];
            continue;
        }
        const std::size_t close = pattern.find('}', at);
        // Only the first two characters decide: "/a/{id}/b" becomes "/a/1/b", and "/app/{*rest}"
        // becomes "/app/index.html". The scan then resumes after the closing brace, so each "{" in
        // a pattern needs its "}".
        out += pattern.compare(at, 2, "{*") == 0 ? "index.html" : "1";
        at = close + 1;
    }
    return out;
}

TEST(RouteTableToken, EveryGetRouteNeedsItButTheExemptList) {
    page_tests::PageServer server;
    // This table only supplies the patterns; the requests themselves go to the running server over
    // HTTP.
    const server::Router table = server::build_router(server.state());
    std::size_t checked = 0;
    for (const std::string& pattern : table.patterns()) {
        const auto methods = table.methods_of(pattern);
        if (std::find(methods.begin(), methods.end(), "GET") == methods.end()) continue;
        const std::string path = concrete_path(pattern);
        // HEAD is tried wherever GET is registered, because a GET route answers HEAD as well and
        // must not do so without the token.
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            auto answer = server.fetch(method, path);
            ASSERT_TRUE(answer.ok);
            // The expectation comes from the server's own rule, so this loop would accept a path
            // added to that rule by mistake. It proves that the server applies the rule, not that
            // the rule is right.
            if (server::exempt(method, path)) {
                EXPECT_NE(answer.status, 401);
            } else {
                EXPECT_EQ(answer.status, 401);
                EXPECT_EQ(answer.header("www-authenticate"), "Bearer");
                // An answer to HEAD carries no body, so the text can be compared for GET only.
                if (std::string_view(method) == "GET") {
                    EXPECT_EQ(answer.body, REFUSAL);
                }
            }
            ++checked;
        }
    }
    // Guards against a loop that passes because it found nothing. Each pattern counts twice, so at
    // least 51 GET patterns are needed.
    EXPECT_GT(checked, 100u);
    // The exempt list answers for itself ("/" and "/app" lead on to "/app/").
    for (const char* path : {"/", "/app", "/app/", "/app/index.html", "/shell/port-init.js",
                             "/health"}) {
        const int status = server.fetch("GET", path).status;
        EXPECT_TRUE(status == 200 || status == 302) << path << " " << status;
    }
}

TEST(RouteTableToken, PreflightPartnerRoutesAndBearerForms) {
    page_tests::PageServer server;
    // Browsers send a preflight without the Authorization header, so it must succeed without a
    // token even on a protected path; otherwise the real request would never follow.
    auto preflight = server.fetch("OPTIONS", "/thumbnail/x",
                                  {{"Origin", server.origin()},
                                   {"Access-Control-Request-Method", "GET"},
                                   {"Access-Control-Request-Headers", "authorization"}});
    EXPECT_EQ(preflight.status, 200);

    const std::string token =
        testing_support::read_file(server_tests::test_home() / "app-support" / "local-api-token");
    ASSERT_EQ(token, server_tests::test_token());
    struct Case {
        const char* method;
        const char* target;
        std::optional<std::string> authorization;
        int status;
    };
    // In the partner rows with a token, 400 and 415 show that the request got past the token
    // check. A newly generated token is refused because it is not this server's own. The last row
    // shows that the scheme's case and extra spaces around the token do not matter.
    const Case cases[] = {
        {"GET", "/v1/health", std::nullopt, 401},
        {"GET", "/v1/photos", std::nullopt, 401},
        {"POST", "/v1/open", std::nullopt, 401},
        {"GET", "/v1/health", "Bearer " + token, 200},
        {"GET", "/v1/photos", "Bearer " + token, 400}, // the route's own refusal: no selector
        {"POST", "/v1/open", "Bearer " + token, 415}, // the route's own refusal: no JSON body
        {"GET", "/thumbnail/x", "Bearer " + server::generate(), 401},
        {"GET", "/thumbnail/x", "Bearer " + token, 0}, // 0: the route's own answer
        {"GET", "/thumbnail/x", "bearer  " + token + " ", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
        auto answer = server.fetch(c.method, c.target, headers);
        if (c.status == 0) {
            // Reading the optional is allowed here because each row with status 0 sets it.
            EXPECT_NE(answer.status, 401) << c.target << " " << *c.authorization;
            EXPECT_NE(answer.body, REFUSAL);
        } else {
            EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        }
    }
}

} // namespace
