// The server's Google access token: cached in memory, renewed from the stored refresh token, and
// the account marked disconnected only when its grant is gone.
#include "desktop/google/google_account.hpp"

#include "desktop/batch/batch_state.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

Config google_config(const ServerState& state) {
    const auto& get = state.hooks().get_setting;
    return read_config([&get](std::string_view key) -> std::optional<std::string> {
        if (!get) return std::nullopt;
        auto value = get(key, "");
        if (!value || value->empty()) return std::nullopt;
        return *value;
    });
}

void set_google_connected(const ServerState& state, bool connected) {
    if (AppState* app = state.app()) {
        if (!connected) app->google_token.set(std::nullopt);
        app->google_connected.set(connected);
    }
    if (const auto& set = state.hooks().set_setting)
        (void)set("google_connected", connected ? "1" : "0");
}

Result<std::string> google_access_token(const ServerState& state, std::uint64_t now) {
    AppState* app = state.app();
    if (!app) return fail(Errc::unavailable, "server state released");
    const auto cached = app->google_token.get();
    if (cached &&
        static_cast<std::int64_t>(now) < static_cast<std::int64_t>(cached->expires_at) - 60)
        return cached->access_token;
    // Not held across the request: two callers may refresh at once; the later answer is kept.
    auto fresh =
        refresh_access_token(google_config(state), GOOGLE_ACCOUNT, now);
    if (!fresh) {
        if (fresh.error().code == Errc::unauthorized) set_google_connected(state, false);
        return std::unexpected(fresh.error());
    }
    app->google_token.set(*fresh);
    return fresh->access_token;
}

Result<std::string> google_access_token(const ServerState& state) {
    return google_access_token(state, unix_seconds_now());
}

} // namespace server
