// The paired devices of the phone link (table `api_clients`): registration with a new token,
// token lookup, last-use records, revocation and the device list; the labels and the error
// answers the phone and desktop routes share.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The authenticated phone of a request.
struct Device {
    std::string id; ///< "dev_" and 16 lower-case hexadecimal digits
    std::string name;
};

/// The fixed prefix of every device token.
inline constexpr std::string_view TOKEN_PREFIX = "wrn_";
/// A device's last use is written at most this often (seconds).
inline constexpr std::uint64_t TOUCH_INTERVAL_SECS = 60;

/// The text without control characters (U+0000–U+001F, U+007F–U+009F), cut to its first
/// `limit` characters, then trimmed of Unicode white space; nothing when absent or empty.
std::optional<std::string> clean_label(const std::optional<std::string>& text, std::size_t limit);

/// The desktop's name as shown to phones: the host name, else "Wrenlo".
std::string server_name();

/// SHA-256 of the token as 64 lower-case hexadecimal digits: all the database keeps of it.
std::string token_hash(std::string_view token);

struct NewClient {
    std::string id;
    std::string token;
};

/// Registers a live device (the caller holds the writer) and draws its id and token; the token
/// itself is never stored. Fails with the database error.
Result<NewClient> create_client(db::Connection& conn, std::string_view name,
                                const std::optional<std::string>& platform, std::uint64_t now);

/// The live device that owns `token`; nothing for an unknown or revoked token and on any
/// database error.
std::optional<Device> client_for_token(db::Connection& conn, std::string_view token);

/// Token hash → id of every live device; empty on a database error.
std::map<std::string, std::string, std::less<>> live_device_tokens(db::Connection& conn);

/// Records the device's use at `now` with the peer address, at most once a minute per device
/// (decided from memory; takes the writer itself). Database errors are dropped.
void touch(const ServerState& state, std::string_view device_id,
           const std::optional<std::string>& peer, std::uint64_t now);

/// Revokes a live device (the caller holds the writer): true when a row changed; false for an
/// unknown or revoked id and on a database error.
bool revoke_client(db::Connection& conn, std::string_view device_id, std::uint64_t now);

/// The statement of `revoke_client` with its failure kept: whether a row changed, or the
/// database error.
Result<bool> revoke_statement(db::Connection& conn, std::string_view device_id, std::uint64_t now);

/// The device objects, live devices first, each group most recently active first; rows that
/// cannot be read are skipped; empty when the query fails.
nlohmann::json list_clients(db::Connection& conn);

/// The phone API's error answer with null details.
Response err(int status, std::string_view code, std::string_view message);

/// 500 with `code` and a sentence of the route's own; `detail` (the database's or a library's
/// text, which names statements and paths) goes to the log only.
Response internal_err(std::string_view code, std::string_view sentence, std::string_view detail);

/// A 401 error answer with "www-authenticate: Bearer".
Response mobile_unauthorized(std::string_view code, std::string_view message);

/// Attaches the authenticated device to the request for the handlers behind the guard.
void attach_device(Request& request, const Device& device);

/// The device the guard attached; nothing on a request that passed without one.
std::optional<Device> device_of(const Request& request);

} // namespace server
