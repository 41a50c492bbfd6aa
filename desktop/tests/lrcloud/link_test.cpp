// The cloud link's status, connect and disconnect through the route table: the flag from the
// setting at start, a whole sign-in with the redirect delivered as the deep link would, and
// the failures that leave the link as it was.
#include "core/tests/support/test_support.hpp"
#include "desktop/lrcloud/oauth.hpp"
#include "desktop/tests/google/google_fixture.hpp"
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <future>

namespace lrcloud_link_test {

using namespace lrcloud_tests;
using json = nlohmann::json;

const json DISCONNECTED = {{"account", nullptr}, {"configured", true}, {"connected", false}, {"ok", true}};

TEST(LrCloudLink, StatusStartsFromTheSetting) {
    struct Case {
        std::optional<std::string> setting;
        bool connected;
    };
    const Case cases[] = {{std::nullopt, false}, {"1", true}, {"true", false}, {"1 ", false}, {"0", false}};
    for (const Case& c : cases) {
        CloudLink link(c.setting);
        json expected = DISCONNECTED;
        expected["connected"] = c.connected;
        EXPECT_EQ(link.call("GET", "/lrcloud/status"), expected) << c.setting.value_or("<none>");
    }
}

TEST(LrCloudLink, StatusIsNotConfiguredWithoutAClientId) {
    CloudLink link;
    link.cloud.env().set("WRENLO_ADOBE_CLIENT_ID", "   ");
    EXPECT_EQ(link.call("GET", "/lrcloud/status")["configured"], false);
    EXPECT_EQ(link.call("POST", "/lrcloud/connect"),
              json({{"error", "lrcloud_not_configured"}, {"ok", false}}));
    EXPECT_TRUE(link.desktop->opened().empty());
}

// Runs POST "/lrcloud/connect", playing the browser: the redirect with a code and the state
// of the address that was opened.
json connect_through_browser(CloudLink& link) {
    const std::size_t before = link.desktop->opened().size();
    auto pending = std::async(std::launch::async, [&] { return link.call("POST", "/lrcloud/connect"); });
    EXPECT_TRUE(testing_support::wait_until([&] { return link.desktop->opened().size() > before; }));
    const auto opened = link.desktop->opened();
    if (opened.size() <= before) return pending.get();
    const auto url = boost::urls::parse_uri(google_tests::launcher_url(testing_support::read_file(opened.back())));
    EXPECT_TRUE(url);
    std::string state;
    if (url)
        for (const auto& p : url->params())
            if (p.key == "state") state = p.value;
    EXPECT_TRUE(server::deliver_redirect(REDIRECT_URI + "?code=the-code&state=" + state));
    return pending.get();
}

TEST(LrCloudLink, ConnectSignsInAndRecordsTheAccount) {
    CloudLink link;
    link.cloud.server.set_routes(
        {{"POST /ims/token/v3",
          answer(200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})")},
         {"/v2/account",
          answer(200, R"({"id":"u1","full_name":"Ann Lee","email":"ann@example.org",)"
                      R"("entitlement":{"status":"subscriber"}})")},
         {"/v2/catalog", answer(200, R"({"id":"cat-1"})")}});
    const json account = {{"email", "ann@example.org"}, {"name", "Ann Lee"}};
    EXPECT_EQ(connect_through_browser(link), json({{"account", account}, {"ok", true}}));
    EXPECT_EQ(link.setting("lrcloud_connected"), "1");
    EXPECT_EQ(link.credentials.stored(), "rt-1");
    EXPECT_NE(server_tests::log_text().find("lrcloud sign-in: entitlement=Some(\"subscriber\") "
                                            "entitled=true catalog=ok"),
              std::string::npos);
    json status = DISCONNECTED;
    status["connected"] = true;
    status["account"] = account;
    EXPECT_EQ(link.call("GET", "/lrcloud/status"), status);
    const auto token = link.cloud.requests_to("/ims/token/v3");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0]["form"]["code"], "the-code");
    EXPECT_EQ(token[0]["form"]["grant_type"], "authorization_code");
    // The launcher file, which carries the sign-in's state, is gone.
    EXPECT_FALSE(std::filesystem::exists(link.desktop->opened().back()));
}

TEST(LrCloudLink, ConnectFailuresLeaveTheStatusAsItWas) {
    CloudLink link;
    const json tokens = answer(200, R"({"access_token":"at-1","refresh_token":"rt-1"})");
    const json account = answer(200, R"({"id":"u1"})");
    struct Case {
        const char* name;
        json token, account, catalog;
        json answer;
        bool tokens_kept;
    };
    const Case cases[] = {
        {"catalog not found", tokens, account, answer(404),
         {{"error", "lrcloud_not_entitled"}, {"ok", false}}, true},
        {"dead grant", answer(400, R"({"error":"invalid_grant"})"), account, answer(200, R"({"id":"c"})"),
         {{"detail", "Adobe sign-in required"}, {"error", "lrcloud_auth_denied"}, {"ok", false}}, false},
        {"account without id", tokens, answer(200, R"({"email":"a@b"})"), answer(200, R"({"id":"c"})"),
         {{"detail", "unexpected Lightroom response: account without id"},
          {"error", "lrcloud_network"},
          {"ok", false}},
         true},
    };
    for (const Case& c : cases) {
        link.cloud_state().tokens->clear();
        link.cloud.server.set_routes(
            {{"POST /ims/token/v3", c.token}, {"/v2/account", c.account}, {"/v2/catalog", c.catalog}});
        EXPECT_EQ(connect_through_browser(link), c.answer) << c.name;
        EXPECT_EQ(link.call("GET", "/lrcloud/status"), DISCONNECTED) << c.name;
        EXPECT_EQ(link.setting("lrcloud_connected"), "<unset>") << c.name;
        EXPECT_EQ(link.cloud_state().tokens->snapshot().has_value(), c.tokens_kept) << c.name;
    }
}

TEST(LrCloudLink, ConnectRefusesBeforeOpeningTheBrowser) {
    CloudLink link;
    link.cloud.env().set("WRENLO_ADOBE_REDIRECT_URI", "http://127.0.0.1:9/callback");
    EXPECT_EQ(link.call("POST", "/lrcloud/connect"),
              json({{"detail", "a loopback Adobe redirect URI is for development builds only"},
                    {"error", "lrcloud_not_configured"},
                    {"ok", false}}));
    link.cloud.env().set("WRENLO_ADOBE_REDIRECT_URI", REDIRECT_URI);
    server::set_import_on(link.state(), source::SourceKind::lrcloud, false);
    EXPECT_EQ(link.call("POST", "/lrcloud/connect"),
              json({{"error", "lrcloud_import_disabled"}, {"ok", false}}));
    EXPECT_TRUE(link.desktop->opened().empty());
}

TEST(LrCloudLink, DisconnectForgetsTokensAccountAndAlbums) {
    CloudLink link("1");
    ASSERT_TRUE(link.credentials.store->store("io.vuda.Wrenlo.lightroom-cloud", "default", "rt"));
    link.sign_in();
    link.cloud_state().account.set(server::AccountNames{"Ann", std::nullopt});
    {
        std::lock_guard lock(link.cloud_state().albums_mutex);
        link.cloud_state().albums.counts["a"] = 3;
        link.cloud_state().albums.library_total = 9;
    }
    EXPECT_EQ(link.call("POST", "/lrcloud/disconnect"), json({{"ok", true}}));
    EXPECT_FALSE(link.credentials.stored());
    EXPECT_FALSE(link.cloud_state().tokens->snapshot());
    EXPECT_EQ(link.setting("lrcloud_connected"), "0");
    EXPECT_EQ(link.call("GET", "/lrcloud/status"), DISCONNECTED);
    const auto cache = link.cache();
    EXPECT_TRUE(cache.counts.empty());
    EXPECT_FALSE(cache.library_total);
    // Nothing connected: still ok.
    EXPECT_EQ(link.call("POST", "/lrcloud/disconnect"), json({{"ok", true}}));
}

TEST(LrCloudLink, RedirectSchemeForTheDesktopEntry) {
    CloudLink link;
    EXPECT_EQ(server::redirect_scheme(link.state()),
              "adobe+0123456789abcdef0123456789abcdef01234567");
    for (const char* uri : {"https://example.org/cb", "bad scheme://x", "://x"}) {
        link.cloud.env().set("WRENLO_ADOBE_REDIRECT_URI", uri);
        EXPECT_FALSE(server::redirect_scheme(link.state())) << uri;
    }
}

} // namespace lrcloud_link_test
