// Google's addresses and the application's client from the environment and the settings, and the
// hosts that may receive the bearer token.
#include "desktop/google/google_config.hpp"

#include "core/common/percent.hpp"
#include "core/common/text.hpp"
#include "desktop/platform/env.hpp"
#include "desktop/server/request.hpp"

#include <boost/url/parse.hpp>

namespace server {
namespace {

// The host of an https address; nothing for anything else.
std::optional<std::string> https_host(std::string_view url) {
    // Only the host is kept, without port or user information, and in lower case, so hosts can be
    // compared byte by byte.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::https) return std::nullopt;
    const auto encoded = parsed->encoded_host();
    std::string host = common::ascii_lower(std::string_view(encoded.data(), encoded.size()));
    if (host.empty()) return std::nullopt;
    return host;
}

// The variable when set, else the setting; nothing when both are empty.
std::optional<std::string> given(const char* variable, std::string_view key,
                                 const SettingLookup& settings) {
    // An empty variable falls through to the setting here, unlike in `client_value`.
    if (auto value = platform::env_text(variable); value && !value->empty()) return value;
    if (settings)
        if (auto value = settings(key); value && !value->empty()) return value;
    return std::nullopt;
}

// `path` under the https root named by the variable or the setting; empty when there is none.
std::string endpoint(const char* variable, std::string_view key, const SettingLookup& settings,
                     std::string_view path) {
    auto root = given(variable, key, settings);
    // The check comes after the choice: a variable that is set but not https gives an empty
    // endpoint, even when the setting holds a usable root.
    if (!root || !https_host(*root)) return {};
    std::string out = *root;
    // Trailing slashes are dropped so that exactly one separates root and path, however the root
    // was written.
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out + "/" + std::string(path);
}

// A variable that is set wins even when empty, so it can blank out a stored client value.
std::string client_value(const char* variable, std::string_view key,
                         const SettingLookup& settings) {
    if (auto value = platform::env_text(variable)) return *value;
    if (settings)
        if (auto value = settings(key)) return *value;
    return {};
}

} // namespace

// The Picker root and the client secret are not required to start a sign-in.
bool Config::sign_in_ready() const {
    return !auth_endpoint.empty() && !token_endpoint.empty() && !client_id.empty();
}

std::string google_client_id(const SettingLookup& settings) {
    return client_value("WRENLO_GOOGLE_CLIENT_ID", "google_client_id", settings);
}

std::string client_secret(const SettingLookup& settings) {
    return client_value("WRENLO_GOOGLE_CLIENT_SECRET", "google_client_secret", settings);
}

Config read_config(const SettingLookup& settings) {
    Config config;
    config.auth_endpoint =
        endpoint("WRENLO_GOOGLE_ACCOUNTS", "google_accounts_url", settings, "o/oauth2/v2/auth");
    config.token_endpoint = endpoint("WRENLO_GOOGLE_TOKEN", "google_token_url", settings, "token");
    config.picker_base = endpoint("WRENLO_GOOGLE_PICKER", "google_picker_url", settings, "v1");
    config.client_id = google_client_id(settings);
    config.client_secret = client_secret(settings);
    // Split at commas, then at blanks: "A.test, b.test c.test" gives three hosts. They are stored
    // in lower case to match what `https_host` returns.
    if (settings)
        if (auto hosts = settings("google_media_hosts"))
            for (auto part : common::split_trimmed(*hosts, ","))
                for (auto word : common::split_trimmed(part, " "))
                    if (!word.empty()) config.media_hosts.push_back(common::ascii_lower(word));
    return config;
}

bool token_may_go_to(const Config& config, std::string_view url) {
    const auto host = https_host(url);
    if (!host) return false;
    // Without a valid Picker root the right side is nothing, which never equals a host that was
    // found.
    if (host == https_host(config.picker_base)) return true;
    // A longer host must have a dot just before the suffix. For the suffix "example",
    // "cdn.example" has 11 characters and index 11 - 7 - 1 = 3 is the dot, so it passes;
    // "myexample" has "y" at index 1 and is refused. Entries must therefore be written without a
    // leading dot.
    for (const auto& suffix : config.media_hosts)
        if (*host == suffix || (host->size() > suffix.size() + 1 && host->ends_with(suffix) &&
                                (*host)[host->size() - suffix.size() - 1] == '.'))
            return true;
    return false;
}

std::string status_text(long status) {
    const auto phrase = server::reason_phrase(static_cast<int>(status));
    return phrase.empty() ? std::to_string(status)
                          : std::to_string(status) + " " + std::string(phrase);
}

std::string path_segment(std::string_view text) {
    return common::percent_encoded(text);
}

std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The form serialiser keeps "*", "-", "." and "_" and writes a blank as "+".
    const auto add = [](std::string& out, std::string_view text) {
        // Text is encoded piece by piece between blanks, since encoding it whole would escape them
        // too. "a  b" gives "a+", then "+" for the empty piece, then "b": "a++b".
        std::size_t from = 0;
        for (std::size_t blank; (blank = text.find(' ', from)) != std::string_view::npos;
             from = blank + 1)
            out += common::percent_encoded(text.substr(from, blank - from), "*-._") + "+";
        out += common::percent_encoded(text.substr(from), "*-._");
    };
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Testing the output is enough to place the separator: even a pair with empty key and
        // value has already written "=".
        if (!out.empty()) out += '&';
        add(out, key);
        out += '=';
        add(out, value);
    }
    return out;
}

} // namespace server
