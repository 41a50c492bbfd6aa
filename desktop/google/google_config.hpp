// Where Google's services and the application's Google client come from: the environment first,
// then the settings. Nothing is built in; a missing piece leaves the account unconfigured.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The error code answered while Google's addresses or the client id are missing.
inline constexpr std::string_view NOT_CONFIGURED = "google_not_configured";

/// A stored setting's value; nothing when it is absent or empty.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

/// How long requests to Google may take. A connect or a batch never waits without end.
struct TimeLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds token{std::chrono::seconds(60)};
    std::chrono::milliseconds picker{std::chrono::seconds(60)};
    std::chrono::milliseconds download{std::chrono::seconds(120)};
};

/// Everything a request to Google needs, read anew for every operation. An address that is
/// missing or not https stays empty.
struct Config {
    /// Accounts root + "o/oauth2/v2/auth".
    std::string auth_endpoint;
    /// Token root + "token".
    std::string token_endpoint;
    /// Picker root + "v1".
    std::string picker_base;
    std::string client_id;
    std::string client_secret;
    /// Host suffixes that may receive the bearer token besides the Picker root's host.
    std::vector<std::string> media_hosts;
    TimeLimits limits;

    /// Whether a sign-in can start: both endpoints and the client id are known.
    bool sign_in_ready() const;
};

/// The client id: WRENLO_GOOGLE_CLIENT_ID when set (unchanged, even empty), else the setting
/// "google_client_id", else empty. Never fails.
std::string google_client_id(const SettingLookup& settings);

/// The client secret: WRENLO_GOOGLE_CLIENT_SECRET when set, else "google_client_secret", else
/// empty. Never fails.
std::string client_secret(const SettingLookup& settings);

/// The configuration from the environment (WRENLO_GOOGLE_ACCOUNTS, WRENLO_GOOGLE_TOKEN,
/// WRENLO_GOOGLE_PICKER, the client variables) and the settings ("google_accounts_url",
/// "google_token_url", "google_picker_url", "google_media_hosts" (separated by commas or
/// blanks), "google_client_id", "google_client_secret"). Never fails.
Config read_config(const SettingLookup& settings);

/// Whether `url` is an https address that may carry the bearer token: its host is the Picker
/// root's host, or equals or ends in "." + one of `config.media_hosts`.
bool token_may_go_to(const Config& config, std::string_view url);

/// An HTTP status with its reason phrase ("400 Bad Request"); the bare code when it has none.
std::string status_text(long status);

/// `text` with every byte but letters, digits, "-", ".", "_" and "~" percent-encoded, for one
/// path segment. Never fails.
std::string path_segment(std::string_view text);

/// `pairs` as application/x-www-form-urlencoded text ("+" for a blank). Never fails.
std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace server
