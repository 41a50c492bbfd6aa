// The cloud link's shared state, its connected flag and setting, the user's client, and the two
// routes that report and end the link.
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lrcloud/cloud_routes.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

LrCloudState::LrCloudState(bool initially_connected, SettingLookup lookup)
    : tokens(TokenCache::create(lookup)), connected(initially_connected),
      settings(std::move(lookup)), now([] { return unix_seconds_now(); }) {}

void LrCloudState::reset_albums() {
    std::lock_guard lock(albums_mutex);
    const std::uint64_t next = albums.generation + 1;
    albums = AlbumsCache{};
    albums.generation = next;
}

LrCloudState* cloud_state(const ServerState& state) {
    AppState* app = state.app();
    return app ? app->lrcloud.get() : nullptr;
}

namespace {

SettingLookup settings_of(const ServerState& state) {
    LrCloudState* cloud = cloud_state(state);
    return cloud ? cloud->settings : SettingLookup{};
}

Response reply(const nlohmann::json& body) {
    return Response::json(200, body.dump());
}

} // namespace

bool configured(const ServerState& state) {
    const auto settings = settings_of(state);
    return lrcloud_client_id(settings) && redirect_uri(settings);
}

void set_connected(const ServerState& state, bool value) {
    AppState* app = state.app();
    if (app == nullptr || !app->lrcloud) return;
    app->lrcloud->connected.set(value);
    auto writer = app->db.writer.lock();
    (void)database_migrations::set_setting(writer.conn(), "lrcloud_connected", value ? "1" : "0");
}

std::string api_error_code(const ApiError& error) {
    using Kind = ApiError::Kind;
    if (error.kind == Kind::SignInRequired) return "lrcloud_reauth_required";
    if (error.kind == Kind::NotEntitled) return "lrcloud_not_entitled";
    return "lrcloud_network";
}

std::optional<Client> client(const ServerState& state) {
    LrCloudState* cloud = cloud_state(state);
    if (cloud == nullptr) return std::nullopt;
    auto id = lrcloud_client_id(cloud->settings);
    if (!id) return std::nullopt;
    auto base = api_base(cloud->settings);
    if (!base) return std::nullopt;
    auto made = Client::create(*base, *id, cloud->tokens);
    if (cloud->waiter) return made.with_waiter(cloud->waiter);
    return made;
}

const CancelCheck& never() {
    static const CancelCheck check = [] { return false; };
    return check;
}

std::optional<std::string> redirect_scheme(const ServerState& state) {
    auto uri = redirect_uri(settings_of(state));
    if (!uri) return std::nullopt;
    const auto end = uri->find("://");
    if (end == std::string::npos || end == 0) return std::nullopt;
    std::string scheme = common::ascii_lower(uri->substr(0, end));
    // Web redirects come back through the browser, not as a deep link.
    if (scheme == "http" || scheme == "https") return std::nullopt;
    // Only a well-formed scheme may reach the desktop entry.
    if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return std::nullopt;
    return scheme;
}

Result<Response> handle_lrcloud_status(ServerState& state, const Request&) {
    LrCloudState* cloud = cloud_state(state);
    const bool connected = cloud && cloud->connected.get();
    const auto account = cloud ? cloud->account.get() : std::nullopt;
    nlohmann::json held = nullptr;
    if (account)
        held = {{"name", account->name ? nlohmann::json(*account->name) : nlohmann::json()},
                {"email", account->email ? nlohmann::json(*account->email) : nlohmann::json()}};
    return reply({{"ok", true},
                  {"configured", configured(state)},
                  {"connected", connected},
                  {"account", held}});
}

Result<Response> handle_disconnect(ServerState& state, const Request&) {
    clear_lrcloud_refresh_token();
    if (LrCloudState* cloud = cloud_state(state)) {
        cloud->tokens->clear();
        cloud->account.set(std::nullopt);
        cloud->reset_albums();
    }
    set_connected(state, false);
    return reply({{"ok", true}});
}

} // namespace server
