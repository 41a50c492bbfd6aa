// Launch codes traded for the token: the page's origin only, once, within ten minutes, and
// never written to the log.
#include "desktop/tests/page/page_server.hpp"

#include <gtest/gtest.h>

namespace {

using page_tests::PageServer;

// The request carries only an Origin and the code, no Authorization header, because a page has no
// token until this very trade gives it one.
test_http::Answer trade(PageServer& server, const std::string& code, const std::string& origin) {
    const nlohmann::json body = {{"code", code}};
    return server.fetch("POST", "/shell/session", {{"Origin", origin}}, body.dump());
}

std::string code_of(const std::string& url) {
    return url.substr(url.find("#launch=") + 8);
}

TEST(LaunchSession, CodesAreSingleUseShortLivedAndPrivate) {
    PageServer server;
    server.shell().open_main_page();
    ASSERT_EQ(server.opened().size(), 1u);
    const std::string url = server.opened()[0];
    EXPECT_TRUE(url.starts_with(server.origin() + "/app/#launch=")) << url;
    const std::string code = code_of(url);

    // The foreign origin goes first, while the code is still fresh. The 200 that follows then
    // shows that a refused origin does not use the code up.
    EXPECT_EQ(trade(server, code, "wrenlo://localhost").status, 403);
    auto traded = trade(server, code, server.origin());
    EXPECT_EQ(traded.status, 200);
    EXPECT_EQ(nlohmann::json::parse(traded.body),
              (nlohmann::json{{"token", server_tests::test_token()}}));

    auto reused = trade(server, code, server.origin());
    EXPECT_EQ(reused.status, 403);
    EXPECT_EQ(reused.body, R"({"error":"launch_code_unknown"})");
    EXPECT_EQ(trade(server, "not-a-code", server.origin()).body,
              R"({"error":"launch_code_unknown"})");

    // The page opened last has not connected: showing again opens no second page meanwhile.
    server.shell().open_main_page();
    EXPECT_EQ(server.opened().size(), 1u);

    // This code is minted directly, since open_main_page opens no page here that would carry a new
    // one.
    const std::string old_code = server.shell().launch_codes().mint();
    // Exactly ten minutes is already too late. The clock is the fixture's own, so nothing waits.
    server.advance(std::chrono::minutes(10));
    EXPECT_EQ(trade(server, old_code, server.origin()).body, R"({"error":"launch_code_unknown"})");

    const std::string log = server_tests::log_text();
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(log.find(old_code), std::string::npos);
    EXPECT_EQ(log.find(server_tests::test_token()), std::string::npos);
}

TEST(LaunchSession, OnlyTheSessionPostGoesWithoutToken) {
    PageServer server;
    // The trailing slash makes this another path, which does not share the exemption of
    // "/shell/session".
    EXPECT_EQ(server.fetch("POST", "/shell/session/", {{"Origin", server.origin()}}, "{}").status,
              401);
    EXPECT_EQ(server.fetch("POST", "/shell/second-launch", {}, R"({"args":[]})").status, 401);
}

} // namespace
