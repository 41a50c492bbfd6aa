// The Lightroom cloud link of the application: its shared state (tokens, account, album cache,
// connected flag), the client of the signed-in user, the album count and the local mirror of the
// library listing, adding the cloud library as a source, the reveal link and the hi-res rule.
#pragma once

#include "desktop/batch/work_queue.hpp"
#include "desktop/lrcloud/api.hpp"
#include "desktop/lrcloud/oauth.hpp"
#include "core/common/result.hpp"
#include "desktop/rt/sync.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace inference {
struct Detection;
} // namespace inference

namespace server {
class ServerState;

/// The signed-in account's name and e-mail as the sign-in read them.
struct AccountNames {
    std::optional<std::string> name;
    std::optional<std::string> email;
};

/// The album listing of the connected catalog and the result of the last count.
struct AlbumsCache {
    std::optional<std::uint64_t> library_total;
    /// Ordered by lower-cased name.
    std::vector<server::Album> albums;
    std::optional<std::string> catalog_id;
    /// `api_error_code` of the last failed count.
    std::optional<std::string> error;
    std::map<std::string, std::uint64_t> counts;
    /// Unix seconds of the last successful count; 0: never, or the last count failed.
    std::uint64_t counted_at = 0;
    bool counting = false;
    /// Raised by every connect and disconnect: a count started before writes nothing after.
    std::uint64_t generation = 0;
};

/// The state every cloud route and task shares; each member has its own lock, held only for a
/// copy or an assignment, never two at once.
class LrCloudState {
public:
    /// `settings` reads the stored settings (it takes the writer lock: never call it while
    /// holding the writer).
    LrCloudState(bool connected, server::SettingLookup settings);

    std::shared_ptr<server::TokenCache> tokens;
    rt::Locked<std::optional<AccountNames>> account;
    mutable std::mutex albums_mutex;
    AlbumsCache albums;
    rt::Locked<bool> connected;
    server::SettingLookup settings;
    /// Unix seconds now; tests move the clock.
    std::function<std::uint64_t()> now;
    /// The back-off wait of the clients `client` makes; empty: the clients' own timed wait
    /// (tests record the delays instead of sleeping them). Set before any client is made.
    server::Waiter waiter;

    /// Empties the album cache and raises its generation (under its lock).
    void reset_albums();
};

/// The cloud state of `state`; null for a state without application members.
LrCloudState* cloud_state(const ServerState& state);

/// Whether a client id and a redirect URI can be found.
bool configured(const ServerState& state);
/// Sets the flag, then writes "1" or "0" to the setting "lrcloud_connected" (failure dropped).
void set_connected(const ServerState& state, bool connected);
/// "lrcloud_reauth_required", "lrcloud_not_entitled" or "lrcloud_network".
std::string api_error_code(const ApiError& error);
/// The API client of the signed-in user, new on every call; nothing without a client id or an
/// API address.
std::optional<Client> client(const ServerState& state);
/// The cancel check of calls nothing cancels.
const CancelCheck& never();

/// The redirect URI's scheme ("adobe+<digits>"), for the desktop's scheme handlers; nothing
/// when no redirect is configured or it has no custom scheme.
std::optional<std::string> redirect_scheme(const ServerState& state);

// Album tree and count.

/// The album route's answer from the cache (the caller holds its lock).
nlohmann::json albums_json(const AlbumsCache& cache);
/// The node of `album` with its descendants.
nlohmann::json album_node(const AlbumsCache& cache, const Album& album);
/// Starts the counting task unless one runs; whether this call started it.
bool start_counting(const ServerState& state);
/// The count itself: catalog, albums (six listings at a time), the library listing and its
/// total, writing into the cache while its generation is `generation`.
ApiResult<void> count_albums(const ServerState& state, std::uint64_t generation);

// The library mirror.

/// Called after each stored page with the assets listed so far and the page.
using PageCallback =
    std::function<void(std::uint64_t listed, const std::vector<CloudAsset>& page)>;
/// Lists the catalog's assets into `lrcloud_assets`: in full without a completed cursor, else
/// every change since it; records the new cursor after a complete listing.
ApiResult<void> sync_listing(const ServerState& state,
                                           const Client& client,
                                           const std::string& catalog_id,
                                           const CancelCheck& cancel,
                                           const PageCallback& on_page);
/// One mirror row (INSERT OR REPLACE); a failure is dropped. The caller holds the writer.
void store_asset(db::Connection& conn, std::string_view catalog_id,
                 const CloudAsset& asset);
/// The known, non-deleted assets of the catalog, newest capture first (rows without a capture
/// date last); an unreadable row is left out. An error when the mirror cannot be read, so that
/// a failure is never taken for an empty library. The caller holds the writer.
Result<std::vector<CloudAsset>> load_assets(db::Connection& conn,
                                                       std::string_view catalog_id);
/// A listed page's rows in one transaction, a hundred rows per statement; a failing row sends
/// the page through `store_asset` row by row. The caller holds the writer.
void store_assets(db::Connection& conn, std::string_view catalog_id,
                  const std::vector<CloudAsset>& page);

// Adding the cloud source.

/// The album ids of picked tree nodes: every leading "ALBUM:" removed, empty ones dropped.
std::vector<std::string> album_ids(const std::vector<std::string>& nodes);
/// Finds or creates the catalog row of the account's cloud catalog, stores the scope and
/// queues its first scan: {"ok", "name", "queued"} or {"ok": false, "error"}.
nlohmann::json add_source(const ServerState& state,
                          const std::optional<std::vector<std::string>>& albums,
                          const std::optional<BatchChain>& chain = std::nullopt);

// Reveal and the hi-res rule.

/// "<web root>/libraries/<catalog>/assets/<asset>?panel=organize&tab=photos", ids encoded.
std::string lrcloud_reveal_url(std::string_view web_root, std::string_view catalog_id,
                       std::string_view asset_id);
/// Whether a photo analysed from a rendition of `width` × `height` deserves the 2048 one.
bool wants_hires(const std::vector<inference::Detection>& detections, std::uint32_t width,
                 std::uint32_t height);

// The album probe (development builds only).

/// Whether this is a development build (the CMake option WRENLO_DEV_BUILD).
bool dev_build();
/// Appends `album_id` to the setting "lrcloud_album_probe_ids".
void remember_probe_album(const ServerState& state, const std::string& album_id);
/// The probe's steps, whatever the build (the routes gate them); `new_id` names each album it
/// creates.
nlohmann::json album_probe(const ServerState& state, const std::optional<std::string>& lr_id,
                           const std::function<std::string()>& new_id);
/// The cleanup's steps, whatever the build.
nlohmann::json album_probe_cleanup(const ServerState& state);

} // namespace server
