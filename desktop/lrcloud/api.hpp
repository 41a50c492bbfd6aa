// The Lightroom cloud client: the one road to the cloud REST API. Every request carries the
// user's access token and the application's client id, is retried on passing failures, renews
// the token once when it is refused, and fails with an `ApiError`.
#pragma once

#include "desktop/lrcloud/api_error.hpp"
#include "desktop/lrcloud/model.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Error;

namespace server {

/// Answers true when the work must stop; asked before every attempt and during every wait.
using CancelCheck = std::function<bool()>;

/// Where the bearer token comes from. `force` asks for a token other than the one the service
/// has just refused.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual ApiResult<std::string> access_token(bool force) = 0;
};

/// Waits `ms` milliseconds unless cancelled; the client's seam for the back-off.
using Waiter = std::function<ApiResult<void>(const CancelCheck& cancel, std::uint64_t ms)>;

/// Largest answer read into memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = 64u << 20;
/// Items asked for per listing page.
inline constexpr int PAGE_SIZE = 500;
/// Asset ids per album-adding request.
inline constexpr std::size_t ADD_PIECE = 50;

/// One row of the project-album listing.
struct ProjectAlbum {
    std::string id;
    std::string name;
    std::string subtype;
    std::optional<std::string> parent;
};

class Client {
public:
    /// `base` with its trailing "/" removed, the default delays 1, 2, 4 and 8 s. Never fails.
    static Client create(std::string base, std::string client_id,
                         std::shared_ptr<TokenSource> tokens);
    /// The same client with other retry delays (milliseconds; empty: no retries).
    Client with_retry_delays(std::vector<std::uint64_t> delays) const;
    /// The same client with another back-off waiter (tests record the delays instead).
    Client with_waiter(Waiter waiter) const;

    const std::string& base() const { return base_; }
    const std::string& client_id() const { return client_id_; }

    /// One logical request with all its attempts: the body of the 2xx answer.
    ApiResult<std::string> send_req(std::string_view method, const std::string& url,
                                    const nlohmann::json* body, std::chrono::seconds timeout,
                                    const CancelCheck& cancel) const;
    /// `send_req` with GET and no body.
    ApiResult<std::string> send(const std::string& url, std::chrono::seconds timeout,
                                const CancelCheck& cancel) const;
    /// GET with a 60 s time-out, then `decode_json`.
    ApiResult<nlohmann::json> get_json(const std::string& url, const CancelCheck& cancel) const;
    /// Walks a paged listing from `first`, handing each page's "resources" to `visit`. Next
    /// links are followed only to the API's own scheme, host and port.
    ApiResult<void> paginate(std::string first, const CancelCheck& cancel,
                             const std::function<void(std::vector<nlohmann::json>)>& visit) const;

    ApiResult<server::Account> account(const CancelCheck& cancel) const;
    ApiResult<std::string> catalog_id(const CancelCheck& cancel) const;
    /// Albums and album folders; an album listed again replaces its earlier entry in place.
    ApiResult<std::vector<server::Album>> albums(const std::string& catalog,
                                                 const CancelCheck& cancel) const;
    /// Project albums and sets ("%3B" between the subtypes, "%2C" after a 400).
    ApiResult<std::vector<ProjectAlbum>> project_albums(const std::string& catalog,
                                                        const CancelCheck& cancel) const;
    /// All images, or every asset changed since `updated_since`; `on_page` gets each page.
    ApiResult<void>
    assets(const std::string& catalog, const std::optional<std::string>& updated_since,
           const CancelCheck& cancel,
           const std::function<void(std::vector<server::CloudAsset>)>& on_page) const;
    /// The album's asset ids, each once, in first-seen order.
    ApiResult<std::vector<std::string>> album_asset_ids(const std::string& catalog,
                                                        const std::string& album,
                                                        const CancelCheck& cancel) const;
    ApiResult<void> create_album(const std::string& catalog, const std::string& album_id,
                                 const std::string& name, const std::optional<std::string>& parent,
                                 bool is_set, const CancelCheck& cancel) const;
    /// Adds in pieces of 50; a piece that already is there counts as done.
    ApiResult<void> add_to_album(const std::string& catalog, const std::string& album,
                                 const std::vector<std::string>& asset_ids,
                                 const CancelCheck& cancel) const;
    /// The bytes of one rendition; an empty answer is `NotFound`.
    ApiResult<std::string> rendition(const std::string& catalog, const std::string& asset,
                                     server::RenditionKind kind, const CancelCheck& cancel) const;
    struct Rendition {
        std::string bytes;
        server::RenditionKind kind;
    };
    /// The smallest rendition of at least `min_edge` pixels that exists.
    ApiResult<Rendition> best_rendition(const std::string& catalog, const server::CloudAsset& asset,
                                        std::uint32_t min_edge, const CancelCheck& cancel) const;

private:
    std::string base_;
    std::string client_id_;
    std::vector<std::uint64_t> retry_delays_{1000, 2000, 4000, 8000};
    std::shared_ptr<TokenSource> tokens_;
    Waiter waiter_;
};

/// Sleeps `ms` in slices of at most 200 ms, asking `cancel` before each: `Cancelled` when it
/// answers true. A wait of 0 still asks once.
ApiResult<void> wait(const CancelCheck& cancel, std::uint64_t ms);
/// `bytes` after the guard, parsed as one JSON value; `Unexpected` with the parser's text.
ApiResult<nlohmann::json> decode_json(std::string_view bytes);
struct ErrorBody {
    std::optional<std::string> code;
    std::optional<std::string> message;
};
/// The code ("code", else "error_code") and message ("description", else "message").
ErrorBody parse_error_body(std::string_view bytes);
/// Whether an HTTP client failure is worth a retry: a time-out or a connection, send or read
/// failure.
bool is_transient_network(const Error& error);
/// The form-urlencoded bytes of one path segment.
std::string enc(std::string_view text);
/// The body that creates an album ("project") or album folder ("project_set").
nlohmann::json album_body(std::string_view client_id, bool is_set, std::string_view name,
                          const std::optional<std::string>& parent);
/// A random version-4 UUID as 32 lower-case hex digits.
std::string new_album_id();
/// `text` trimmed, with "Z" appended unless it already names a zone.
std::string xml_datetime(std::string_view text);

} // namespace server
