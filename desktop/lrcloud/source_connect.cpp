// POST "/lrcloud/connect": the whole cloud sign-in while the request stays open. The browser
// brings the code back as a deep link (`deliver_redirect`); the tokens are traded and kept, and
// only an account that reaches its catalog is recorded as connected.
#include "core/applog/applog.hpp"
#include "desktop/lrcloud/cloud_routes.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/page/sign_in_page.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace server {
namespace {

using nlohmann::json;

/// The launcher file of a sign-in; it holds the sign-in's state, so it is private and removed
/// once the wait ends.
constexpr const char* CLOUD_SIGN_IN_FILE = "lrcloud-sign-in.html";

Response connect_reply(const json& body) {
    return Response::json(200, body.dump());
}

Response connect_failure(std::string_view code, std::optional<std::string> detail = {}) {
    json body{{"ok", false}, {"error", code}};
    if (detail) body["detail"] = *detail;
    return connect_reply(body);
}

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json();
}

// "Some(\"subscriber\")" or "None", as the sign-in line reports the entitlement.
std::string debug_form(const std::optional<std::string>& text) {
    return text ? "Some(" + json(*text).dump() + ")" : "None";
}

// The authorization code, or the answer that ends the connect.
std::expected<std::string, Response> wait_for_code(const ServerState& state,
                                                   AuthStart& started) {
    const auto page = open_sign_in_page(state, started.url, CLOUD_SIGN_IN_FILE, "lrcloud connect");
    auto code = started.wait.wait(std::chrono::seconds(LRCLOUD_SIGN_IN_WAIT_SECS));
    std::error_code ec;
    if (page) std::filesystem::remove(*page, ec);
    if (code) return *code;
    using Kind = AuthError::Kind;
    return std::unexpected(connect_failure(
        code.error().kind == Kind::TimedOut ? "lrcloud_auth_timeout" : "lrcloud_auth_denied",
        code.error().display()));
}

} // namespace

Result<Response> handle_connect(ServerState& state, const Request&) {
    if (!import_on(state, source::SourceKind::lrcloud))
        return connect_reply(forbidden_source(source::SourceKind::lrcloud));
    LrCloudState* cloud = cloud_state(state);
    if (cloud == nullptr || !configured(state)) return connect_failure("lrcloud_not_configured");

    auto started = begin_auth(cloud->settings);
    if (!started) return connect_failure("lrcloud_not_configured", started.error());
    std::string code;
    {
        auto waited = wait_for_code(state, *started);
        // The pending sign-in is withdrawn here, whatever came of it.
        auto dropped = std::move(started->wait);
        if (!waited) return waited.error();
        code = std::move(*waited);
    }

    auto tokens = lrcloud_exchange_code(cloud->settings, code, started->verifier);
    if (!tokens) return connect_failure("lrcloud_auth_denied", tokens.error().display());
    cloud->tokens->set(std::move(*tokens));

    auto api = client(state);
    if (!api) return connect_failure("lrcloud_not_configured");
    auto account = api->account(never());
    if (!account) return connect_failure(api_error_code(account.error()), account.error().display());

    auto catalog = api->catalog_id(never());
    applog::durable("lrcloud sign-in: entitlement=" + debug_form(account->entitlement_status) +
                    " entitled=" + (account->entitled ? "true" : "false") +
                    " catalog=" + (catalog ? std::string("ok") : catalog.error().display()));
    if (!catalog) {
        const ApiError& error = catalog.error();
        if (error.kind == ApiError::Kind::NotFound ||
            (error.kind == ApiError::Kind::Http && (error.status == 403 || error.status == 404)))
            return connect_failure("lrcloud_not_entitled");
        return connect_failure(api_error_code(error), error.display());
    }

    cloud->account.set(AccountNames{account->full_name, account->email});
    cloud->reset_albums();
    set_connected(state, true);
    return connect_reply({{"ok", true},
                          {"account",
                           {{"name", text_or_null(account->full_name)},
                            {"email", text_or_null(account->email)}}}});
}

} // namespace server
