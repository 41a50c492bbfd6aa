// The cloud sign-in: the authorization address, the redirect hand-over, the token requests
// against the local identity stand-in, and the access-token cache's renewals.
#include "desktop/google/google_oauth.hpp"
#include "desktop/lrcloud/oauth.hpp"
#include "desktop/tests/lrcloud/lrcloud_fixture.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <thread>

namespace lrcloud_oauth_test {

using namespace lrcloud_tests;
using server::ApiError;
using json = nlohmann::json;

// The address must parse, since the result is used without a check. A plus sign is decoded as a
// space, as in form data, and a repeated key keeps its last value.
std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    auto parsed = boost::urls::parse_uri(url);
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& p : parsed->params(form))
        out[p.key] = p.value;
    return out;
}

// The lambda holds its own copy of the map, so the lookup stays valid after the argument is gone.
// An unknown key gives no value, which is distinct from an empty one.
server::SettingLookup settings_of(std::map<std::string, std::string> values) {
    return [values](std::string_view key) -> std::optional<std::string> {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(LrCloudOAuth, ConfigurationComesFromTheEnvironmentThenTheSettings) {
    testing_support::ScopedEnv env;
    // The environment takes precedence over the settings, so variables already set on the machine
    // would hide the values under test; they are removed first.
    env.unset("WRENLO_ADOBE_CLIENT_ID").unset("WRENLO_ADOBE_REDIRECT_URI").unset("WRENLO_ADOBE_IMS");
    const auto settings = settings_of({{"lrcloud_client_id", "cid"},
                                       {"lrcloud_redirect_digits", "0123456789abcdef0123456789abcdef01234567"},
                                       {"lrcloud_ims_url", "http://ims.example"}});
    EXPECT_FALSE(server::lrcloud_client_id({}));
    EXPECT_EQ(server::lrcloud_client_id(settings), "cid");
    // With no redirect variable set, the address is put together from two settings: the digits go
    // after "adobe+" and the client id becomes the last path part.
    EXPECT_EQ(server::redirect_uri(settings),
              "adobe+0123456789abcdef0123456789abcdef01234567://adobeid/cid");
    EXPECT_FALSE(server::ims_root(settings)) << "plain http is refused";
    // A variable of only spaces counts as unset and the settings value is used; " env-id " is
    // trimmed and wins.
    env.set("WRENLO_ADOBE_CLIENT_ID", "   ");
    EXPECT_EQ(server::lrcloud_client_id(settings), "cid");
    env.set("WRENLO_ADOBE_CLIENT_ID", " env-id ");
    EXPECT_EQ(server::lrcloud_client_id(settings), "env-id");
    EXPECT_EQ(server::env_or("WRENLO_NO_SUCH_VARIABLE_X", "  "), std::nullopt);

    env.unset("WRENLO_ADOBE_CLIENT_ID");
    // The client id is checked before the redirect address, so with both absent the message names
    // the client id, and the redirect is reported once the id is there.
    auto missing = server::begin_auth(settings_of({}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Adobe client id not configured (WRENLO_ADOBE_CLIENT_ID)");
    missing = server::begin_auth(settings_of({{"lrcloud_client_id", "cid"}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Adobe redirect URI not configured (WRENLO_ADOBE_REDIRECT_URI)");
}

TEST(LrCloudOAuth, LoopbackRedirectIsRefusedAndLeavesNothingPending) {
    CloudService cloud;
    // The address is refused here even with WRENLO_DEV set: in this build the variable alone does
    // not open the loopback redirect.
    cloud.env().set("WRENLO_ADOBE_REDIRECT_URI", "http://localhost:9/cb").set("WRENLO_DEV", "1");
    auto started = server::begin_auth({});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "a loopback Adobe redirect URI is for development builds only");
}

TEST(LrCloudOAuth, AuthorizeAddressAndRedirectHandOver) {
    CloudService cloud;
    cloud.env().set("WRENLO_ADOBE_REDIRECT_URI", "adobe+abc://adobeid/x");
    auto started = server::begin_auth({});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->url.starts_with(cloud.server.root() + "ims/authorize/v2?client_id="));
    auto q = query_of(started->url);
    EXPECT_EQ(q["client_id"], CLIENT_ID);
    EXPECT_EQ(q["redirect_uri"], "adobe+abc://adobeid/x");
    EXPECT_EQ(q["scope"], "openid,AdobeID,lr_partner_apis,offline_access");
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["code_challenge_method"], "S256");
    EXPECT_EQ(q["prompt"], "login");
    // The address carries the challenge derived from the verifier, and the verifier is returned to
    // the caller, who needs it later for the code exchange. If the two did not belong together,
    // the exchange would be refused.
    EXPECT_EQ(q["code_challenge"], server::pkce_challenge_for(started->verifier));
    const auto state = q["state"];

    // The state ties a redirect to one pending sign-in. Without a state, or with a foreign one,
    // the hand-over is refused and the attempt stays open, as the third call shows. The matching
    // call uses the state up, so a repeated redirect is refused and cannot replace the first code.
    EXPECT_FALSE(server::deliver_redirect("adobe+abc://adobeid/x?code=c"));
    EXPECT_FALSE(server::deliver_redirect("adobe+abc://adobeid/x?code=c&state=other"));
    EXPECT_TRUE(server::deliver_redirect("adobe+abc://adobeid/x?code=the+code&state=" + state));
    EXPECT_FALSE(server::deliver_redirect("adobe+abc://adobeid/x?code=again&state=" + state));
    auto code = started->wait.wait(std::chrono::seconds(5));
    ASSERT_TRUE(code);
    // The redirect query is decoded as form data, so "the+code" arrives with a space.
    EXPECT_EQ(*code, "the code");
    // A code can be collected once; a second wait on the same attempt ends with the abandoned
    // error.
    auto again = started->wait.wait(std::chrono::seconds(5));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "adobe sign-in: abandoned");
}

TEST(LrCloudOAuth, RedirectFailuresAndGivingUp) {
    struct Case {
        std::string query;
        std::string display;
    };
    // An error in the redirect outweighs a code that comes with it. The description is added after
    // the error name when there is one, and an empty code is treated like a missing one.
    const Case cases[] = {
        {"error=access_denied&error_description=user+said+no&code=c",
         "adobe sign-in failed: access_denied: user said no"},
        {"error=access_denied&code=c", "adobe sign-in failed: access_denied"},
        {"code=", "adobe sign-in failed: no authorization code in the redirect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto start = server::begin_auth_with("https://ims.example", "cid", "adobe+x://adobeid/");
        // A true result means that the state matched a pending attempt, not that the sign-in
        // worked: the failure itself travels to whoever waits.
        ASSERT_TRUE(server::deliver_redirect("adobe+x://adobeid/?state=" + start.wait.state() +
                                             "&" + c.query));
        auto got = start.wait.wait(std::chrono::seconds(5));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), c.display);
    }
    // The state is copied out because the attempt is destroyed at the end of the inner block.
    // After the 20 ms time-out and that destruction, a late redirect finds nothing pending.
    std::string state;
    {
        auto start = server::begin_auth_with("https://ims.example", "cid", "adobe+x://adobeid/");
        state = start.wait.state();
        auto got = start.wait.wait(std::chrono::milliseconds(20));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), "adobe sign-in: timed out waiting for the browser");
    }
    EXPECT_FALSE(server::deliver_redirect("adobe+x://adobeid/?code=late&state=" + state));
}

TEST(LrCloudOAuth, TokenResponses) {
    // The values are pasted into the JSON as they stand, so the quoted ones are strings and the
    // others numbers or null. A positive whole number counts in either form: " +120 " with the
    // clock at 1000 expires at 1120. Zero, negative, fractional and null values fall back to 86400
    // seconds, one day, so "-5" expires at 87400.
    const std::pair<const char*, std::uint64_t> lifetimes[] = {
        {R"("3600")", 3600}, {"0", 86400}, {"-5", 86400}, {"3.5", 86400}, {"null", 86400},
        {R"(" +120 ")", 120}, {"7200", 7200}};
    for (const auto& [value, secs] : lifetimes) {
        auto t = server::parse_token_response(
            std::string(R"({"access_token":"a","expires_in":)") + value + "}", 1000);
        ASSERT_TRUE(t) << value;
        EXPECT_EQ(t->expires_at, 1000 + secs) << value;
    }
    // A missing lifetime gets the same one-day default, 5 + 86400 = 86405, and an empty refresh
    // token is read as none at all.
    auto absent = server::parse_token_response(R"({"access_token":"a","refresh_token":""})", 5);
    EXPECT_EQ(absent->expires_at, 5u + 86400);
    EXPECT_FALSE(absent->refresh_token);
    auto no_token = server::parse_token_response(R"({"refresh_token":"r"})", 0);
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().text, "IMS token response without access_token");
    auto garbage = server::parse_token_response("<html>", 0);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().text.starts_with("IMS token response: "));
}

TEST(LrCloudOAuth, DeadGrants) {
    // For status 400 the error name in the body decides, and for 401 the status is enough, even
    // with an unreadable body. A 500 does not count, whatever its body says, so a failing server
    // does not force the user to sign in again.
    EXPECT_TRUE(server::is_dead_grant(400, R"({"error":"invalid_grant"})"));
    EXPECT_TRUE(server::is_dead_grant(400, R"({"error":"unauthorized_client"})"));
    EXPECT_FALSE(server::is_dead_grant(400, R"({"error":"invalid_request"})"));
    EXPECT_TRUE(server::is_dead_grant(401, "not json"));
    EXPECT_FALSE(server::is_dead_grant(500, R"({"error":"invalid_grant"})"));
}

TEST(LrCloudOAuth, ExchangeAndRefreshAgainstTheIdentityService) {
    CloudService cloud;
    MemoryCredentials credentials;
    const auto challenge = server::pkce_challenge_for("the-verifier");
    cloud.server.set_routes(
        {{"POST /ims/token/v3",
          {{"pkce_challenge", challenge},
           {"answers",
            {{{"body", R"({"access_token":"unused"})"}},
             {{"body", R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":1800})"}},
             {{"body", R"({"access_token":"at-2"})"}},
             {{"body", R"({"access_token":"at-3","refresh_token":"rt-2"})"}},
             {{"status", 400}, {"body", R"({"error":"invalid_request"})"}},
             {{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}}}}}});
    auto wrong = server::lrcloud_exchange_code({}, "c", "not-the-verifier");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ApiError::Kind::SignInRequired) << "PKCE refused: invalid_grant";

    auto tokens = server::lrcloud_exchange_code({}, "code 1", "the-verifier");
    ASSERT_TRUE(tokens) << tokens.error().display();
    EXPECT_EQ(tokens->access_token, "at-1");
    EXPECT_EQ(tokens->refresh_token, "rt-1");

    // The answer carries no refresh token, so the one that was sent is kept in the result. It has
    // not changed, and the credential store stays untouched.
    auto kept = server::refresh_with({}, "rt-1", 100);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refresh_token, "rt-1");
    EXPECT_FALSE(credentials.stored()) << "an unchanged refresh token is not written again";

    // The service has replaced "rt-1" by "rt-2". The new one must be stored, since later renewals
    // read it from there.
    auto rotated = server::refresh_with({}, "rt-1", 100);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->refresh_token, "rt-2");
    EXPECT_EQ(credentials.stored(), "rt-2");

    // Without a token argument the stored "rt-2" is used, so this step depends on the rotation
    // before it. A 400 that names invalid_request remains a plain HTTP error with the body as its
    // message; the invalid_grant that follows turns into a demand to sign in.
    auto other = server::refresh({}, std::nullopt, 100);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, ApiError::Kind::Http);
    EXPECT_EQ(other.error().message, R"({"error":"invalid_request"})");
    auto dead = server::refresh({}, std::nullopt, 100);
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().kind, ApiError::Kind::SignInRequired);

    const auto sent = cloud.requests_to("/ims/token/v3");
    // Six calls gave six requests, so neither of the 400 answers was retried.
    ASSERT_EQ(sent.size(), 6u);
    // The whole form is compared, so an additional field would fail the test as well. The space in
    // "code 1" shows that the value survives form encoding.
    EXPECT_EQ(sent[1]["form"], (json{{"grant_type", "authorization_code"}, {"client_id", CLIENT_ID},
                                     {"code", "code 1"}, {"code_verifier", "the-verifier"}}));
    EXPECT_EQ(sent[2]["form"], (json{{"grant_type", "refresh_token"}, {"client_id", CLIENT_ID},
                                     {"refresh_token", "rt-1"}}));
    for (const auto& r : sent) {
        EXPECT_FALSE(r["headers"].contains("x-api-key"));
        EXPECT_FALSE(r["headers"].contains("authorization"));
    }
    // With the stored token gone there is nothing to renew with, which is reported as sign-in
    // required and not as a storage error.
    credentials.store->remove("io.vuda.Wrenlo.lightroom-cloud", "default");
    auto none = server::refresh({}, std::nullopt, 100);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ApiError::Kind::SignInRequired);
}

TEST(LrCloudOAuth, SetStoresTheRefreshTokenAndClearKeepsIt) {
    MemoryCredentials credentials;
    // This refresher can only fail, so a token that the cache holds in this test must have come
    // from set.
    auto cache = server::TokenCache::with_refresher(
        [](auto&, std::uint64_t) -> server::ApiResult<server::Tokens> {
            return server::api_fail(ApiError::of(ApiError::Kind::SignInRequired));
        });
    // set fills the memory and writes the refresh token to the credential store. clear empties the
    // memory alone, so the sign-in can still be renewed from the store; forgetting it takes the
    // separate call further down.
    cache->set({"at", "rt", 10'000});
    EXPECT_EQ(credentials.stored(), "rt");
    EXPECT_EQ(server::load_lrcloud_refresh_token(), "rt");
    cache->clear();
    EXPECT_FALSE(cache->snapshot());
    EXPECT_EQ(server::load_lrcloud_refresh_token(), "rt");
    server::clear_lrcloud_refresh_token();
    EXPECT_FALSE(server::load_lrcloud_refresh_token());
    auto token = cache->token_at(0, false);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind, ApiError::Kind::SignInRequired);
}

// A credential store that keeps nothing.
class RefusingStore : public platform::credentials::Store {
public:
    // Loading succeeds with an empty result, so the store looks empty rather than broken and the
    // write is the one operation that fails.
    Result<std::optional<std::string>> load(std::string_view, std::string_view) override {
        return std::optional<std::string>{};
    }
    Result<void> store(std::string_view, std::string_view, std::string_view) override {
        return fail(Errc::io, "the store is locked");
    }
    Result<void> remove(std::string_view, std::string_view) override { return {}; }
};

TEST(LrCloudOAuth, AnUnstorableRefreshTokenIsReportedWithoutIt) {
    // The store is a process-wide setting, so it is put back before the checks; left in place, it
    // would make the writes of later tests fail.
    platform::credentials::set_store_for_tests(std::make_shared<RefusingStore>());
    // No renewal happens in this test, so the cache gets by without a refresher.
    auto cache = server::TokenCache::with_refresher(nullptr);
    testing::internal::CaptureStderr();
    cache->set({"secret-access", "secret-refresh", 10'000});
    const auto printed = testing::internal::GetCapturedStderr();
    platform::credentials::set_store_for_tests(nullptr);
    // The complete output is compared, so a token showing up anywhere in the message would fail
    // the test.
    EXPECT_EQ(printed, "[wrenlo] lightroom cloud: could not store the refresh token: the store is locked\n");
    // The failed write does not undo the sign-in: the tokens remain usable in memory.
    EXPECT_EQ(cache->snapshot()->access_token, "secret-access");
}

// A refresher that counts its calls and, while `hold` is set, waits to be released.
struct Renewals {
    std::atomic<int> calls{0};
    std::promise<void> release;
    // This must stay declared after the promise, because members are initialised in declaration
    // order and the future is taken from it. A shared future lets several calls wait for the same
    // release.
    std::shared_future<void> released = release.get_future().share();
    // This is a plain bool, so it has to be set before a second thread can enter the refresher.
    bool hold = false;
    std::atomic<bool> inside{false};
    server::Refresher refresher() {
        return [this](const std::optional<std::string>& rt,
                      std::uint64_t now) -> server::ApiResult<server::Tokens> {
            // The number comes from this call's own increment, so the token text tells which
            // renewal produced it: "new-1" is the first. The refresh token is passed back as
            // received, and the expiry lies an hour after the given time.
            const int n = ++calls;
            inside = true;
            if (hold) released.wait();
            return server::Tokens{"new-" + std::to_string(n), rt, now + 3600};
        };
    }
};

TEST(LrCloudOAuth, CacheRenewsWithinFiveMinutesOfExpiry) {
    Renewals renewals;
    auto cache = server::TokenCache::with_refresher(renewals.refresher());
    // set would also write to the credential store, and this test installs no in-memory one.
    cache->set_in_memory({"old", "rt", 1300});
    // The limit of 300 seconds is inclusive: at 999 there are 1300 - 999 = 301 left and the old
    // token is returned, at 1000 exactly 300 are left and it is renewed. The new token runs to
    // 4600, so the last call renews only because it is forced.
    EXPECT_EQ(*cache->token_at(999, false), "old") << "301 s left";
    EXPECT_EQ(renewals.calls, 0);
    EXPECT_EQ(*cache->token_at(1000, false), "new-1") << "300 s left";
    EXPECT_EQ(cache->snapshot()->refresh_token, "rt");
    EXPECT_EQ(*cache->token_at(1000, true), "new-2") << "a forced call renews a fresh token";
}

TEST(LrCloudOAuth, ConcurrentCallersShareOneRenewal) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "expired");
        Renewals renewals;
        renewals.hold = true;
        auto cache = server::TokenCache::with_refresher(renewals.refresher());
        // The forced pass starts from a token that is good until 100000 and the other from one
        // that expired at 0, so each pass has its own single reason to renew.
        cache->set_in_memory({"old", "rt", forced ? 100'000u : 0u});
        auto first = std::async(std::launch::async, [&] { return cache->token_at(1000, forced); });
        // The order matters. The first caller must be inside the refresher before the second
        // starts, and the second must be counted as waiting before the release. If the second came
        // later in the forced pass, it would rightly renew again and the count would be 2.
        ASSERT_TRUE(testing_support::wait_until([&] { return renewals.inside.load(); }));
        auto second = std::async(std::launch::async, [&] { return cache->token_at(1000, forced); });
        ASSERT_TRUE(testing_support::wait_until([&] { return cache->waiting_for_renewal() == 1; }));
        renewals.release.set_value();
        EXPECT_EQ(*first.get(), "new-1");
        EXPECT_EQ(*second.get(), "new-1");
        EXPECT_EQ(renewals.calls, 1);
    }
}

} // namespace lrcloud_oauth_test
