// The two requests to Google's token endpoint: the code exchange at the end of a sign-in, and the
// refresh that renews the access token from the stored refresh token.
#include "desktop/google/google_oauth.hpp"

#include "core/net/http_client.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The JSON body of a successful token answer; nothing when it is not one.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

std::optional<TokenResponse> parse_google_token_response(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    TokenResponse out;
    const auto access = json.find("access_token");
    if (access == json.end() || !access->is_string()) return std::nullopt;
    out.access_token = access->get<std::string>();
    if (auto it = json.find("refresh_token"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        out.refresh_token = it->get<std::string>();
    }
    if (auto it = json.find("expires_in"); it != json.end() && !it->is_null()) {
        if (!it->is_number_unsigned()) return std::nullopt;
        out.expires_in = it->get<std::uint64_t>();
    }
    return out;
}

// One form POST to the token endpoint: no redirects, the token time-outs.
Result<net::Answer> post_form(const Config& config, Pairs form) {
    auto client = net::HttpClient::create(
        std::chrono::duration_cast<std::chrono::seconds>(config.limits.token));
    if (!client) return std::unexpected(client.error());
    net::Request request;
    request.method = "POST";
    request.url = config.token_endpoint;
    request.form = std::move(form);
    request.follow_redirects = false;
    request.connect_timeout = config.limits.connect;
    request.timeout = config.limits.token;
    return client->send(request);
}

AccessToken access_token_of(TokenResponse response, std::uint64_t now) {
    return AccessToken{std::move(response.access_token), now + response.expires_in.value_or(3600)};
}

// Whether a refused refresh means the grant is gone: only a new sign-in helps then.
bool dead_grant(const net::Answer& answer) {
    if (answer.status == 401) return true;
    if (answer.status < 400 || answer.status > 499) return false;
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object()) return false;
    const auto error = json.find("error");
    if (error == json.end() || !error->is_string()) return false;
    const auto code = error->get<std::string>();
    return code == "invalid_grant" || code == "invalid_token" || code == "unauthorized_client";
}

} // namespace

Result<AccessToken> google_exchange_code(const Config& config, std::string_view account,
                                  std::string_view code, std::string_view verifier,
                                  std::string_view redirect_uri, std::uint64_t now) {
    if (config.token_endpoint.empty()) return fail(Errc::unavailable, std::string(NOT_CONFIGURED));
    auto answer = post_form(config, {{"client_id", config.client_id},
                                     {"client_secret", config.client_secret},
                                     {"code", std::string(code)},
                                     {"code_verifier", std::string(verifier)},
                                     {"grant_type", "authorization_code"},
                                     {"redirect_uri", std::string(redirect_uri)}});
    if (!answer) {
        return fail(answer.error().code, "google token exchange request");
    }
    if (answer->status < 200 || answer->status > 299)
        return fail(Errc::unauthorized, "google token exchange failed (" +
                                            status_text(answer->status) + "): " + answer->body);
    auto response = parse_google_token_response(answer->body);
    if (!response) return fail(Errc::parse, "parse token response");
    if (response->refresh_token)
        if (auto stored = store_google_refresh_token(account, *response->refresh_token); !stored)
            return std::unexpected(stored.error());
    return access_token_of(std::move(*response), now);
}

Result<AccessToken> refresh_access_token(const Config& config, std::string_view account,
                                         std::uint64_t now) {
    auto refresh = load_google_refresh_token(account);
    if (!refresh)
        return fail(Errc::unauthorized,
                    "no stored Google refresh token for " + std::string(account));
    if (config.token_endpoint.empty()) return fail(Errc::unavailable, std::string(NOT_CONFIGURED));
    auto answer = post_form(config, {{"client_id", config.client_id},
                                     {"client_secret", config.client_secret},
                                     {"refresh_token", *refresh},
                                     {"grant_type", "refresh_token"}});
    if (!answer) {
        return fail(answer.error().code, "google token refresh request");
    }
    if (answer->status < 200 || answer->status > 299) {
        const Errc kind = dead_grant(*answer)     ? Errc::unauthorized
                          : answer->status >= 500 ? Errc::unavailable
                                                  : Errc::invalid_argument;
        return fail(kind, "google token refresh failed (" + status_text(answer->status) +
                              "): " + answer->body);
    }
    auto response = parse_google_token_response(answer->body);
    if (!response) return fail(Errc::parse, "parse refresh response");
    response->refresh_token.reset();
    return access_token_of(std::move(*response), now);
}

} // namespace server
