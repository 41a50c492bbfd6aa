// The Google account as the rest of the server sees it: its configuration over the settings, a
// valid access token renewed a minute before it expires, and the marks of a lost connection.
#pragma once

#include "core/common/result.hpp"
#include "desktop/google/google_config.hpp"

#include <cstdint>
#include <string>

namespace server {

class ServerState;

/// Google's addresses and the client from the environment and this state's settings. Never
/// fails; a frame-only state reads the environment alone.
Config google_config(const ServerState& state);

/// The cached access token while more than 60 s of it are left at `now`, else a refreshed one
/// (cached). Fails with the refresh's message. Only a dead grant (Errc::unauthorized: no stored
/// refresh token, a 401, invalid_grant …) disconnects the account (`mark_google_disconnected`);
/// a network failure or a 5xx leaves it connected.
Result<std::string> google_access_token(const ServerState& state, std::uint64_t now);
/// The same at the current time.
Result<std::string> google_access_token(const ServerState& state);

/// Records the account as connected (`connected`) or not: the cached token is dropped when
/// not, the cached state and the setting "google_connected" ("1" / "0") follow; a setting that
/// cannot be written is ignored.
void set_google_connected(const ServerState& state, bool connected);

} // namespace server
