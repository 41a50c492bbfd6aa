// The Google Photos Picker client: the records Wrenlo reads, the five requests (create, read and
// delete a picking session, list its items, download one item) and the small conversions around
// them. It keeps no state; every request takes the access token.
#pragma once

#include "core/common/result.hpp"
#include "core/image_source/metadata.hpp"
#include "core/net/http_client.hpp"
#include "desktop/google/google_config.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct PollingConfig {
    std::optional<std::string> poll_interval;
    std::optional<std::string> timeout_in;
};

struct PickerSession {
    std::string id;
    std::optional<std::string> picker_uri;
    std::optional<PollingConfig> polling_config;
    std::optional<bool> media_items_set;
    std::optional<std::string> expire_time;
};

struct PhotoMetadata {
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<double> focal_length;
    std::optional<double> aperture_f_number;
    std::optional<std::int64_t> iso_equivalent;
    std::optional<std::string> exposure_time;
};

struct MediaFileMetadata {
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<PhotoMetadata> photo_metadata;
};

struct MediaFile {
    std::optional<std::string> base_url;
    std::optional<std::string> mime_type;
    std::optional<std::string> filename;
    std::optional<MediaFileMetadata> media_file_metadata;
};

struct MediaItem {
    std::string id;
    std::optional<std::string> create_time;
    std::optional<std::string> type;
    std::optional<MediaFile> media_file;
};

struct MediaItemsPage {
    std::vector<MediaItem> media_items;
    std::optional<std::string> next_page_token;
};

/// Optional: answers true when the caller wants the request to stop (polled while it waits).
using CancelCheck = std::function<bool()>;

/// The Picker API's JSON as records: keys not listed are ignored, absent or null keys leave the
/// field empty, a value of the wrong type or a missing "id" fails the whole document (Errc::parse
/// with the JSON reader's text).
Result<PickerSession> parse_session(std::string_view body);
Result<MediaItemsPage> parse_media_items_page(std::string_view body);
/// The session as the Picker API writes it, read back unchanged by `parse_session`.
std::string session_json(const PickerSession& session);

/// A request of `method` to `url` with "Authorization: Bearer <token>" (sensitive), no redirects
/// and the Picker time-outs. Fails with Errc::forbidden when `url` is not an https address on
/// the Picker root's host or under a media host of the configuration: the token goes nowhere else.
Result<net::Request> auth(const Config& config, std::string_view method, std::string url,
                          std::string_view token);

/// POST base/sessions with "{}". Fails with "create picker session" (transport or no Picker
/// root), "picker create_session failed (<status>): <body>", or "parse picker session".
Result<PickerSession> create_session(const Config& config, std::string_view token,
                                     const CancelCheck& cancelled = {});
/// GET base/sessions/<id>. Fails with "get picker session", "picker get_session failed (…): …"
/// or "parse picker session".
Result<PickerSession> get_session(const Config& config, std::string_view token,
                                  std::string_view session_id, const CancelCheck& cancelled = {});
/// Every picked item of every page, in order (pages of 100). Fails on the first failing page with
/// "list picker media items", "picker list_media_items failed (…): …" or "parse media items
/// page"; nothing gathered is answered then.
Result<std::vector<MediaItem>> list_media_items(const Config& config, std::string_view token,
                                                std::string_view session_id,
                                                const CancelCheck& cancelled = {});
/// The bytes of `build_download_url(base_url, size)`. Fails with "download picker media"
/// (transport, or an address that may not receive the token: then nothing is sent), "picker
/// download failed (<status>)" or "read picker media bytes".
Result<std::string> download_media(const Config& config, std::string_view token,
                                   std::string_view base_url, std::uint32_t size,
                                   const CancelCheck& cancelled = {});
/// DELETE base/sessions/<id>; whatever comes back is dropped. Never fails.
void delete_session(const Config& config, std::string_view token, std::string_view session_id);

/// Whole seconds of a duration such as "5s": trailing "s" removed, a decimal number rounded down
/// and raised to at least 1 (saturating); 3 when it does not parse.
std::uint64_t parse_duration_secs(std::string_view text);
/// "YYYY-MM-DDTHH:MM:SS" with up to three fraction digits (dropped when all zero) from an RFC 3339
/// time, without converting zones; nothing for any other shape.
std::optional<std::string> normalize_create_time(std::string_view text);
/// The camera metadata of a picked item: capture time, make, model, focal length, ISO, aperture
/// and exposure time; everything else empty.
image_source::PhotoMeta media_item_to_photo_meta(const MediaItem& item);
/// `base_url` + "=w<n>-h<n>".
std::string build_download_url(std::string_view base_url, std::uint32_t n);
/// `web_root` + "/lr/photo/<item id>" for a photo id "gp:<item id>" of letters, digits, "-" and
/// "_"; nothing for any other id. The web application's root is the caller's.
std::optional<std::string> google_reveal_url(std::string_view web_root, std::string_view photo_id);

} // namespace server
