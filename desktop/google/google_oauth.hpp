// The Google sign-in: the OAuth 2 authorization-code flow with PKCE through a one-shot loopback
// listener, the two token requests, and the refresh token in the credential store. Every failure
// is an error whose message is the text shown to the page and the log.
#pragma once

#include "core/common/result.hpp"
#include "desktop/google/google_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// The credential-store service names: the current one and the one an older release used.
inline constexpr std::string_view GOOGLE_KEYCHAIN_SERVICE = "io.vuda.Wrenlo.google-photos";
inline constexpr std::string_view OLD_KEYCHAIN_SERVICE = "app.wrenlo.google-photos";
/// The only account key.
inline constexpr std::string_view GOOGLE_ACCOUNT = "default";
/// The read-only scope of the Picker API: an identifier, never an address that is contacted.
inline constexpr std::string_view PICKER_SCOPE =
    "https://www.googleapis.com/auth/photospicker.mediaitems.readonly";
/// How long the connect route waits for the browser, in seconds.
inline constexpr std::uint64_t GOOGLE_SIGN_IN_WAIT_SECS = 300;

/// A PKCE pair: 32 random bytes and the S256 challenge of their text, both URL-safe base64
/// without padding (43 characters).
struct Pkce {
    std::string verifier;
    std::string challenge;
};

/// A bearer token for Google's APIs and the Unix second at which it stops being valid.
struct AccessToken {
    std::string access_token;
    std::uint64_t expires_at = 0;
};

/// A started sign-in. Owns the loopback listener, closed when the sign-in is dropped.
class PendingAuth {
public:
    PendingAuth(int listener, std::string redirect_uri, std::string auth_url, Pkce pkce,
                std::string state);
    ~PendingAuth();
    PendingAuth(PendingAuth&& other) noexcept;
    PendingAuth& operator=(PendingAuth&& other) noexcept;
    PendingAuth(const PendingAuth&) = delete;
    PendingAuth& operator=(const PendingAuth&) = delete;

    /// "http://127.0.0.1:<port>", no path.
    const std::string& redirect_uri() const { return redirect_uri_; }
    /// The authorization address to open in the browser.
    const std::string& auth_url() const { return auth_url_; }
    const Pkce& pkce() const { return pkce_; }
    const std::string& state() const { return state_; }
    int listener() const { return listener_; }

private:
    int listener_ = -1;
    std::string redirect_uri_;
    std::string auth_url_;
    Pkce pkce_;
    std::string state_;
};

/// 16 random bytes from the secure generator, URL-safe base64 (22 characters). Never fails.
std::string random_state();
/// A new PKCE pair. Never fails.
Pkce new_pkce();
/// The S256 challenge of `verifier`. Never fails.
std::string pkce_challenge_for(std::string_view verifier);

/// Binds a listener to 127.0.0.1 on a port the system chooses and builds the authorization
/// address (client id, redirect URI, response type, scope, challenge, method, state, offline
/// access, consent prompt). Fails with "bind loopback for OAuth redirect".
Result<PendingAuth> start_auth(const Config& config);

/// Waits for the browser's redirect on the listener, polling every 200 ms, answers it one page
/// and closes the connection. Answers the authorization code; fails with "google oauth: timed out
/// waiting for browser sign-in", "accept OAuth redirect: …", "read OAuth redirect request",
/// "malformed OAuth redirect request line", the URL parser's text, "google oauth error: <error>",
/// "no authorization code in redirect" or "google oauth state mismatch (possible CSRF)".
Result<std::string> await_redirect(const PendingAuth& pending, std::uint64_t timeout_secs);

/// Trades the code for tokens at the token endpoint (a form body, no redirects) and stores the
/// refresh token when one came. Fails with "google token exchange request", "google token
/// exchange failed (<status>): <body>", "parse token response", or the store's failure.
Result<AccessToken> google_exchange_code(const Config& config, std::string_view account,
                                  std::string_view code, std::string_view verifier,
                                  std::string_view redirect_uri, std::uint64_t now);

/// A new access token from the stored refresh token; a refresh token in the answer is ignored.
/// Fails with Errc::unauthorized when the grant is dead ("no stored Google refresh token for
/// <account>", a 401, or a 4xx whose "error" is invalid_grant, invalid_token or
/// unauthorized_client: "google token refresh failed (<status>): <body>"); otherwise with
/// "google token refresh request" (transport), "google token refresh failed (…)" (another
/// status) or "parse refresh response". Errc::unavailable for "google_not_configured".
Result<AccessToken> refresh_access_token(const Config& config, std::string_view account,
                                         std::uint64_t now);

/// The stored refresh token (even empty), else one found under the older service name, which is
/// then moved to the current name (a line on stderr); nothing when neither is readable.
std::optional<std::string> load_google_refresh_token(std::string_view account);
/// Stores the refresh token under the current service name. Fails with "store refresh token in
/// keychain".
Result<void> store_google_refresh_token(std::string_view account, std::string_view token);
/// Removes the entries under both service names. Never fails.
void clear_google_refresh_token(std::string_view account);
/// Whether a refresh token is stored (which may move an older entry).
bool is_connected(std::string_view account);

} // namespace server
