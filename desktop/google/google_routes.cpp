// The Google connection routes: a sign-in through the loopback redirect, the disconnection, and
// the connection state kept in step between memory, the setting and the credential store.
#include "desktop/google/google_routes.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/google/google_account.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/google/google_picker.hpp"
#include "desktop/page/open_external.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/page/sign_in_page.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/platform/http_opener.hpp"
#include "desktop/platform/page_opener.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace server {
namespace {

using nlohmann::json;

/// The Google Photos web application, where a picked photo is shown.
constexpr std::string_view PHOTOS_WEB_ROOT = "https://photos.google.com";

/// The launcher file of a sign-in; it holds the sign-in's state, so it is private and removed
/// once the wait ends.
constexpr const char* SIGN_IN_FILE = "google-sign-in.html";

Response answer(const json& body) {
    return Response::json(200, body.dump());
}

// Refusals also go out with status 200; the page tells them apart by "ok" being false.
Response refusal(std::string_view error) {
    return answer({{"ok", false}, {"error", error}});
}

} // namespace

// Tries the cheapest source first and copies what it finds into memory, so later calls stop at the
// first lookup.
Result<Response> handle_google_status(ServerState& state, const Request&) {
    if (!import_on(state, source::SourceKind::google))
        return answer(forbidden_source(source::SourceKind::google));
    AppState* app = state.app();
    if (app)
        if (auto known = app->google_connected.get())
            return answer({{"ok", true}, {"connected", *known}});
    std::string setting;
    if (const auto& get = state.hooks().get_setting)
        if (auto value = get("google_connected", "")) setting = *value;
    bool connected = false;
    // Only "0" and "1" count as a recorded answer; a missing or different value sends the question
    // to the credential store.
    if (setting == "0" || setting == "1") {
        connected = setting == "1";
    } else {
        connected = is_connected(GOOGLE_ACCOUNT);
        // A failed write is ignored: the answer is already known and is kept in memory below.
        if (const auto& set = state.hooks().set_setting)
            (void)set("google_connected", connected ? "1" : "0");
    }
    if (app) app->google_connected.set(connected);
    return answer({{"ok", true}, {"connected", connected}});
}

// Holds the request open for the whole sign-in. Nothing of an earlier connection is touched until
// the code has been traded, so the earlier returns need no undoing.
Result<Response> handle_google_connect(ServerState& state, const Request&) {
    if (!import_on(state, source::SourceKind::google))
        return answer(forbidden_source(source::SourceKind::google));
    const Config config = google_config(state);
    if (!config.sign_in_ready()) return refusal(NOT_CONFIGURED);
    std::string verifier;
    std::string redirect_uri;
    Result<std::string> code = fail(Errc::internal, "no sign-in");
    {
        // The listener is bound before the page opens, so the browser has somewhere to return to
        // however quickly the user answers.
        auto pending = start_auth(config);
        if (!pending) return refusal(pending.error().message);
        // Copied out because pending is gone by the time of the exchange, which needs the verifier
        // behind the challenge and the same redirect URI as the authorization request.
        verifier = pending->pkce().verifier;
        redirect_uri = pending->redirect_uri();
        const auto page =
            open_sign_in_page(state, pending->auth_url(), SIGN_IN_FILE, "google connect");
        code = await_redirect(*pending, GOOGLE_SIGN_IN_WAIT_SECS);
        // Removal happens whether the wait succeeded or failed. The error code overload keeps a
        // file that cannot be removed from throwing and losing the sign-in.
        std::error_code ec;
        if (page) std::filesystem::remove(*page, ec);
    } // the listener closes here
    if (!code) return refusal(code.error().message);

    // This call also stores the refresh token, so the connection is marked only after it succeeds.
    auto token = google_exchange_code(config, GOOGLE_ACCOUNT, *code, verifier,
                                             redirect_uri, unix_seconds_now());
    if (!token) return refusal(token.error().message);
    // Keeps the new access token in memory, replacing one from an earlier sign-in.
    if (AppState* app = state.app()) app->google_token.set(*token);
    set_google_connected(state, true);
    return answer({{"ok", true}, {"connected", true}});
}

// The stored tokens go before the state changes, so the connection is not reported as off while
// they are still in place. Disconnecting twice is harmless, since clearing never fails.
Result<Response> handle_google_disconnect(ServerState& state, const Request&) {
    clear_google_refresh_token(GOOGLE_ACCOUNT);
    set_google_connected(state, false);
    return answer({{"ok", true}});
}

Result<Response> handle_google_reveal(ServerState& state, const Request& request) {
    auto body = read_reveal_body(request);
    if (!body) return body.error().response();
    // Only ids of the form "gp:" plus letters, digits, "-" and "_" give an address: "gp:AbC-1"
    // becomes the web root plus "/lr/photo/AbC-1". An id with a slash or a question mark is
    // refused, so it cannot alter the rest of the address.
    const auto url = google_reveal_url(PHOTOS_WEB_ROOT, body->lr_id);
    if (!url) return refusal("not_google");
    // The page gets the link even when no browser opens.
    (void)platform::ouvrir_url_http(*desktop_services(state), *url);
    return answer({{"ok", true}, {"url", *url}});
}

} // namespace server
