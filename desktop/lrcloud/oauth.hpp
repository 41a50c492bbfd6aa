// The Lightroom cloud sign-in (OAuth 2 authorization code with PKCE; the redirect comes back as
// a deep link of the application's own scheme), the two token requests, the access-token cache
// that serves the cloud client, and the refresh token in the credential store. The client id,
// the redirect scheme and the identity service's address are settings; nothing is built in.
#pragma once

#include "core/common/result.hpp"
#include "desktop/lrcloud/api.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// The credential-store entry of the refresh token.
inline constexpr std::string_view LRCLOUD_KEYCHAIN_SERVICE = "io.vuda.Wrenlo.lightroom-cloud";
inline constexpr std::string_view LRCLOUD_ACCOUNT = "default";
/// How long the connect route waits for the browser, in seconds.
inline constexpr std::uint64_t LRCLOUD_SIGN_IN_WAIT_SECS = 300;
inline constexpr std::string_view SCOPE = "openid,AdobeID,lr_partner_apis,offline_access";

/// A stored setting's value; nothing when it is absent or empty.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

/// The variable's value trimmed when it is set, UTF-8 and not blank; else `fallback` trimmed;
/// nothing when that is blank too.
std::optional<std::string> env_or(const char* name, std::string_view fallback);
/// WRENLO_ADOBE_CLIENT_ID, else the setting "lrcloud_client_id".
std::optional<std::string> lrcloud_client_id(const SettingLookup& settings);
/// WRENLO_ADOBE_REDIRECT_URI, else "adobe+" + the setting "lrcloud_redirect_digits" +
/// "://adobeid/" + the client id; nothing when a piece is missing.
std::optional<std::string> redirect_uri(const SettingLookup& settings);
/// The identity service's https root (WRENLO_ADOBE_IMS, else "lrcloud_ims_url"), without
/// trailing "/"; nothing when missing or not https.
std::optional<std::string> ims_root(const SettingLookup& settings);
/// The cloud API's https base (WRENLO_LRCLOUD_API, else "lrcloud_api_url"), likewise.
std::optional<std::string> api_base(const SettingLookup& settings);
/// The cloud web application's https root (WRENLO_LRCLOUD_WEB, else "lrcloud_web_url"), likewise.
std::optional<std::string> web_root(const SettingLookup& settings);

/// The failed outcomes of a sign-in wait.
struct AuthError {
    enum class Kind { TimedOut, Failed, Abandoned };
    Kind kind = Kind::Abandoned;
    std::string message; ///< Failed only
    /// "adobe sign-in: timed out waiting for the browser", "adobe sign-in failed: …",
    /// "adobe sign-in: abandoned".
    std::string display() const;
};

struct AuthSlot;

/// One sign-in waiting for its redirect. Dropping it withdraws the sign-in: a later redirect
/// with its state is no longer taken.
class AuthWait {
public:
    AuthWait(std::shared_ptr<AuthSlot> slot, std::string state);
    ~AuthWait();
    AuthWait(AuthWait&& other) noexcept;
    AuthWait& operator=(AuthWait&& other) noexcept;
    AuthWait(const AuthWait&) = delete;
    AuthWait& operator=(const AuthWait&) = delete;

    const std::string& state() const { return state_; }
    /// The authorization code, or why none came within `timeout`. A second call: Abandoned.
    std::expected<std::string, AuthError> wait(std::chrono::milliseconds timeout);

private:
    void withdraw();
    std::shared_ptr<AuthSlot> slot_;
    std::string state_;
};

/// A prepared sign-in.
struct AuthStart {
    std::string url;
    AuthWait wait;
    std::string verifier;
    std::string redirect_uri;
};

/// The authorization address: "<ims>/ims/authorize/v2?" and the eight query pairs.
std::string authorize_url(std::string_view ims, std::string_view lrcloud_client_id,
                          std::string_view redirect_uri, std::string_view state,
                          std::string_view challenge);
/// A new state and PKCE pair, registered as a pending sign-in. Never fails.
AuthStart begin_auth_with(std::string_view ims, std::string_view lrcloud_client_id,
                          std::string_view redirect_uri);
/// The sign-in from the configuration; fails with "Adobe client id not configured
/// (WRENLO_ADOBE_CLIENT_ID)", "Adobe redirect URI not configured (WRENLO_ADOBE_REDIRECT_URI)",
/// "Adobe identity service not configured (WRENLO_ADOBE_IMS)" or, for a loopback redirect,
/// the text of `start_loopback`.
std::expected<AuthStart, std::string> begin_auth(const SettingLookup& settings);
/// A loopback redirect is never served: always "a loopback Adobe redirect URI is for
/// development builds only".
std::string start_loopback(std::string_view redirect_uri);
/// Hands a deep link to the waiting sign-in whose state it carries. True when one took it.
bool deliver_redirect(std::string_view url);

/// One set of tokens. The access token is never written anywhere.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_at = 0; ///< Unix seconds
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

/// POSTs the form to "<ims>/ims/token/v3" (no retries): `Tokens`, `SignInRequired` for a dead
/// grant, `Http` with the body as message, `Network`, or `Unexpected`.
ApiResult<Tokens> post_token(std::string_view ims, const FormPairs& pairs,
                                  std::uint64_t now);
/// Trades the authorization code and its verifier for tokens.
ApiResult<Tokens> lrcloud_exchange_code(const SettingLookup& settings, std::string_view code,
                                     std::string_view verifier);
/// Renews with `refresh_token`; keeps it when the answer has none, stores a different one.
ApiResult<Tokens> refresh_with(const SettingLookup& settings,
                                    std::string_view refresh_token, std::uint64_t now);
/// `refresh_with` the given token, else the stored one; none: `SignInRequired`.
ApiResult<Tokens> refresh(const SettingLookup& settings,
                               const std::optional<std::string>& refresh_token, std::uint64_t now);
/// Whether a refused token request means only a new sign-in helps.
bool is_dead_grant(std::uint16_t status, std::string_view body);
/// The tokens of a 2xx token answer; a missing or unusable "expires_in" counts as one day.
ApiResult<Tokens> parse_token_response(std::string_view body, std::uint64_t now);

/// The stored refresh token; nothing when none is stored or the store cannot be read.
std::optional<std::string> load_lrcloud_refresh_token();
/// Stores the refresh token; fails with the store's text.
Result<void> store_lrcloud_refresh_token(std::string_view token);
/// Forgets the stored refresh token; failures are ignored.
void clear_lrcloud_refresh_token();

/// Renews tokens from an optional refresh token at a Unix second.
using Refresher =
    std::function<ApiResult<Tokens>(const std::optional<std::string>&, std::uint64_t)>;

/// The shared access-token cache of the cloud client: renews shortly before expiry, one
/// renewal at a time.
class TokenCache : public TokenSource {
public:
    /// An empty cache renewing with `refresh` under `settings`.
    static std::shared_ptr<TokenCache> create(SettingLookup settings);
    static std::shared_ptr<TokenCache> with_refresher(Refresher refresher);

    /// Stores the refresh token (a failure is a line on stderr), then keeps the tokens.
    void set(Tokens tokens);
    void set_in_memory(Tokens tokens);
    /// Drops the tokens held in memory; the stored refresh token stays.
    void clear();
    std::optional<Tokens> snapshot() const;
    /// The access token at `now`: the cached one while it has more than 300 s left (unless
    /// `force`), else a renewal, shared with callers that waited for it.
    server::ApiResult<std::string> token_at(std::uint64_t now, bool force);
    server::ApiResult<std::string> access_token(bool force) override;
    /// Callers waiting for a renewal to finish, for tests.
    std::size_t waiting_for_renewal() const;

private:
    explicit TokenCache(Refresher refresher) : refresher_(std::move(refresher)) {}
    Refresher refresher_;
    mutable std::mutex mutex_;
    std::optional<Tokens> tokens_;
    std::mutex gate_;
    std::size_t waiting_ = 0;
};

} // namespace server
