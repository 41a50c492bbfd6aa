// The two token requests of the cloud sign-in and the refresh token's credential-store entry.
#include "desktop/lrcloud/oauth.hpp"

#include "core/common/text.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/platform/credentials.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace server {
namespace {

using nlohmann::json;

// Also stands in for a lifetime that is missing, malformed or below one second, so a token without
// a usable "expires_in" is still given an expiry one day ahead.
constexpr std::int64_t DEFAULT_LIFETIME = 86400;

std::uint64_t unix_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A system clock set before 1970 gives a negative count, which would turn into a huge unsigned
    // time; it is returned as 0 instead.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// "expires_in" as a lifetime in seconds: an integer or a decimal text, else one day.
std::int64_t lifetime_of(const json* value) {
    // Each branch overwrites this default only after a successful conversion, so a float such as
    // 3600.0, a boolean, or a text such as "3600s" falls through to one day.
    std::int64_t secs = DEFAULT_LIFETIME;
    // The library also reports unsigned numbers as integers, so they are excluded here and
    // range-checked in the next branch. A parsed document stores non-negative integers as
    // unsigned, which leaves the negative ones for this branch.
    if (value && value->is_number_integer() && !value->is_number_unsigned()) {
        secs = value->get<std::int64_t>();
    } else if (value && value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // A value above INT64_MAX would become negative in the cast, so it keeps the default.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) secs = static_cast<std::int64_t>(u);
    } else if (value && value->is_string()) {
        std::string_view text = common::trim_ascii(value->get_ref<const std::string&>());
        // std::from_chars does not accept a leading plus, so one is removed first: "+3600" gives
        // 3600.
        if (text.starts_with('+')) text.remove_prefix(1);
        std::int64_t parsed = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole text must be consumed. For "3600.5" parsing stops at the dot, so end is not
        // the end of the text and the default stays.
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) secs = parsed;
    }
    // Zero and negative lifetimes are replaced as well, so the result is at least 1 and the cast
    // to unsigned in parse_token_response cannot wrap.
    return secs < 1 ? DEFAULT_LIFETIME : secs;
}

} // namespace

// Tells a grant that needs a new sign-in from a failure that may pass. A 400 with the error
// "invalid_grant" is dead, a 400 with another error code is not, a 401 is dead whatever its body
// says, and a 503 is not even parsed.
bool is_dead_grant(std::uint16_t status, std::string_view body) {
    if (status < 400 || status > 499) return false;
    // With exceptions turned off, a body that is not JSON gives a discarded value. That is not an
    // object, so the status alone decides.
    const auto doc = json::parse(body, nullptr, false);
    if (doc.is_object())
        if (auto it = doc.find("error"); it != doc.end() && it->is_string()) {
            const auto& code = it->get_ref<const std::string&>();
            if (code == "unauthorized_client" || code == "invalid_grant" || code == "invalid_token")
                return true;
        }
    return status == 401;
}

// Turns a 2xx body into Tokens, with the expiry as an absolute time counted from the caller's now.
// Only access_token is required; a missing refresh_token stays unset, which refresh_with relies on
// to keep the old one.
ApiResult<Tokens> parse_token_response(std::string_view body, std::uint64_t now) {
    json doc;
    try {
        doc = json::parse(body);
    } catch (const json::exception& e) {
        return api_fail(ApiError::unexpected(std::string("IMS token response: ") + e.what()));
    }
    if (!doc.is_object())
        return api_fail(ApiError::unexpected("IMS token response: not an object"));
    Tokens tokens;
    // Keeps three cases apart: nothing for an absent or null member, the marker for a wrong type,
    // and otherwise the text. The marker has to be tested before the tokens are used, or it would
    // pass as a token.
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) return std::string("\x01"); // marks a wrong type
        return it->get<std::string>();
    };
    const auto access = text_of("access_token");
    const auto refresh = text_of("refresh_token");
    if ((access && *access == "\x01") || (refresh && *refresh == "\x01"))
        return api_fail(ApiError::unexpected("IMS token response: a token is not a string"));
    if (!access || access->empty())
        return api_fail(ApiError::unexpected("IMS token response without access_token"));
    tokens.access_token = *access;
    // An empty refresh token counts as absent, so that it cannot replace a working one in
    // refresh_with.
    if (refresh && !refresh->empty()) tokens.refresh_token = *refresh;
    const auto it = doc.find("expires_in");
    // With now at 1000 and "expires_in" at 3600 the token expires at 4600.
    tokens.expires_at = now + static_cast<std::uint64_t>(lifetime_of(it == doc.end() ? nullptr : &*it));
    return tokens;
}

// Shared by both grants. Transport failures become network errors, a dead grant becomes
// SignInRequired, and any other status outside 2xx becomes an http error that carries the body.
ApiResult<Tokens> post_token(std::string_view ims, const FormPairs& pairs, std::uint64_t now) {
    auto http = net::HttpClient::create(std::chrono::seconds(60));
    if (!http) return api_fail(ApiError::network(http.error().message));
    net::Request request;
    request.method = "POST";
    request.url = std::string(ims) + "/ims/token/v3";
    request.form = pairs;
    // A redirect is not followed, so the form with its code or refresh token goes to this URL
    // only; a 3xx answer ends as an http error below.
    request.follow_redirects = false;
    request.connect_timeout = std::chrono::seconds(15);
    request.timeout = std::chrono::seconds(60);
    auto answer = http->send(request);
    if (!answer) return api_fail(ApiError::network(answer.error().message));
    // Clamped before narrowing, because a value outside 16 bits would otherwise wrap into a status
    // that could look valid.
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(answer->status, 0, 65535));
    if (status < 200 || status > 299) {
        if (is_dead_grant(status, answer->body))
            return api_fail(ApiError::of(ApiError::Kind::SignInRequired));
        return api_fail(ApiError::http(status, std::nullopt, platform::lossy_utf8(answer->body)));
    }
    return parse_token_response(answer->body, now);
}

// Trades the sign-in code for tokens. Nothing is written to the credential store here: the refresh
// token is only in the returned value. Without a client id or service root no request is sent.
ApiResult<Tokens> lrcloud_exchange_code(const SettingLookup& settings, std::string_view code,
                                        std::string_view verifier) {
    const auto id = lrcloud_client_id(settings);
    const auto ims = ims_root(settings);
    if (!id || !ims) return api_fail(ApiError::of(ApiError::Kind::SignInRequired));
    return post_token(*ims,
                      {{"grant_type", "authorization_code"},
                       {"client_id", *id},
                       {"code", std::string(code)},
                       {"code_verifier", std::string(verifier)}},
                      unix_now());
}

ApiResult<Tokens> refresh_with(const SettingLookup& settings, std::string_view refresh_token,
                               std::uint64_t now) {
    const auto id = lrcloud_client_id(settings);
    const auto ims = ims_root(settings);
    if (!id || !ims) return api_fail(ApiError::of(ApiError::Kind::SignInRequired));
    auto tokens = post_token(*ims,
                             {{"grant_type", "refresh_token"},
                              {"client_id", *id},
                              {"refresh_token", std::string(refresh_token)}},
                             now);
    if (!tokens) return tokens;
    // The answer may omit the refresh token. The one just used is then carried over, so a
    // successful result from here always has one.
    if (!tokens->refresh_token)
        tokens->refresh_token = std::string(refresh_token);
    else if (*tokens->refresh_token != refresh_token)
        (void)store_lrcloud_refresh_token(
            *tokens->refresh_token); // the old one still works meanwhile
    return tokens;
}

// A token passed by the caller takes precedence, and the credential store is read only when there
// is none.
ApiResult<Tokens> refresh(const SettingLookup& settings,
                          const std::optional<std::string>& refresh_token, std::uint64_t now) {
    if (refresh_token) return refresh_with(settings, *refresh_token, now);
    const auto stored = load_lrcloud_refresh_token();
    if (!stored) return api_fail(ApiError::of(ApiError::Kind::SignInRequired));
    return refresh_with(settings, *stored, now);
}

std::optional<std::string> load_lrcloud_refresh_token() {
    auto loaded = platform::credentials::load(LRCLOUD_KEYCHAIN_SERVICE, LRCLOUD_ACCOUNT);
    // A failed load, a missing entry and an empty entry all read as no token, which refresh
    // reports as SignInRequired.
    if (!loaded || !*loaded || (*loaded)->empty()) return std::nullopt;
    return **loaded;
}

Result<void> store_lrcloud_refresh_token(std::string_view token) {
    return platform::credentials::store(LRCLOUD_KEYCHAIN_SERVICE, LRCLOUD_ACCOUNT, token);
}

void clear_lrcloud_refresh_token() {
    (void)platform::credentials::remove(LRCLOUD_KEYCHAIN_SERVICE, LRCLOUD_ACCOUNT);
}

} // namespace server
