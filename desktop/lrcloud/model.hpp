// The records of the Lightroom cloud API's JSON (assets, albums, the account), the rendition
// sizes, and the small readers they are built with. The parsers never fail: an item without
// what it must have gives nothing, any other missing or ill-typed field is simply absent.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The rendition sizes, in their sort order.
enum class RenditionKind { Thumbnail2x, Px640, Px1280, Px2048 };

/// The path segment of a kind: "thumbnail2x", "640", "1280", "2048".
std::string_view path_name(RenditionKind kind);
/// The long edge of a kind in pixels: 320, 640, 1280, 2048.
std::uint32_t long_edge(RenditionKind kind);
/// The kind of a path segment; nothing for any other text.
std::optional<RenditionKind> from_path(std::string_view name);
/// The kinds whose long edge is at least `min_edge`, smallest first; 2048 alone when none is.
std::vector<RenditionKind> ladder(std::uint32_t min_edge);

/// One photo or video of a cloud catalog.
struct CloudAsset {
    std::string id;
    bool deleted = false;
    bool is_image = false;
    std::optional<std::string> updated;
    /// The service's `updated` as a UTC instant ("...Z"), the listing cursor's unit.
    std::optional<std::string> updated_utc;
    std::optional<std::string> capture_date;
    std::optional<std::string> file_name;
    std::optional<std::uint64_t> file_size;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> city;
    std::optional<std::string> country;
    std::optional<std::string> iso_country;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<std::int32_t> rating;
    /// Signature of the develop settings (`canonical_hash`), to notice edits made in the cloud.
    std::optional<std::string> develop_sig;
    /// The announced renditions, in kind order, without repeats.
    std::vector<RenditionKind> renditions;
};

/// One album ("collection") or album folder ("collection_set") of a catalog listing.
struct Album {
    std::string id;
    std::string name;
    std::optional<std::string> parent;
    std::optional<std::string> updated;
    bool is_set = false;
};

/// The signed-in Adobe account.
struct Account {
    std::string id;
    std::optional<std::string> full_name;
    std::optional<std::string> email;
    std::optional<std::string> entitlement_status;
    /// True exactly when the status is "trial" or "subscriber".
    bool entitled = false;
};

/// An asset item of a listing; nothing without an id.
std::optional<CloudAsset> parse_asset(const nlohmann::json& item);
/// An album item; nothing without an id or with a subtype other than the two album kinds.
std::optional<Album> parse_album(const nlohmann::json& item);
/// The account document; nothing when "id" is missing.
std::optional<Account> parse_account(const nlohmann::json& doc);

/// A string trimmed (nothing when that leaves it empty), or a number's JSON text.
std::optional<std::string> read_text(const nlohmann::json* value);
/// A signed 64-bit integer from an integer, a float (truncated, clamped) or a decimal text.
std::optional<std::int64_t> read_int(const nlohmann::json* value);

/// "YYYY-MM-DDTHH:MM:SS" from the service's date forms (fractions and zones dropped);
/// nothing when the text does not begin with a date.
std::optional<std::string> normalize_date(std::string_view text);
/// "YYYY-MM-DDTHH:MM:SSZ" in UTC from a date-time with a zone offset, "Z" or no zone (read
/// as UTC); fractions are dropped. Nothing without a time or with an unreadable zone.
std::optional<std::string> utc_instant(std::string_view text);
/// `body` after the service's anti-hijacking guard `while(1){}`; unchanged without it.
std::string_view strip_json_prefix(std::string_view body);
/// Appends `value` without white space and with object keys in byte order.
void canonical_json(const nlohmann::json& value, std::string& out);
/// BLAKE3 of `canonical_json` of `value`, 64 lower-case hex digits.
std::string canonical_hash(const nlohmann::json& value);

} // namespace server
