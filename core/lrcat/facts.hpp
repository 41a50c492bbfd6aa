// Facts of catalog photos read in place: frame, IPTC place, camera make from the stored XMP,
// capture times, edited photos, direct readability, colour labels and APEX exposure texts.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lrcat {

/// The IPTC place of a photo; a field is absent when missing or blank, else stored untrimmed.
struct IptcPlace {
    std::optional<std::string> country;
    std::optional<std::string> iso_country_code;
    std::optional<std::string> city;
    std::optional<std::string> location;
    std::optional<std::string> state;
    bool operator==(const IptcPlace&) const = default;
};

/// Orientation code ("AB" for NULL), stored width and height.
struct FrameFacts {
    std::string orientation;
    double width = 0;
    double height = 0;
};

/// The five IPTC value columns and their joins from Adobe_images `i`, shared by the photo
/// enumeration and the place reader.
inline constexpr std::string_view kIptcSelect =
    "ico.value, iiso.value, icity.value, iloc.value, ist.value";
inline constexpr std::string_view kIptcJoins =
    " LEFT JOIN AgHarvestedIptcMetadata iptc ON iptc.image = i.id_local"
    " LEFT JOIN AgInternedIptcCountry ico ON ico.id_local = iptc.countryRef"
    " LEFT JOIN AgInternedIptcIsoCountryCode iiso ON iiso.id_local = iptc.isoCountryCodeRef"
    " LEFT JOIN AgInternedIptcCity icity ON icity.id_local = iptc.cityRef"
    " LEFT JOIN AgInternedIptcLocation iloc ON iloc.id_local = iptc.locationRef"
    " LEFT JOIN AgInternedIptcState ist ON ist.id_local = iptc.stateRef";

/// A text cell that is present and not blank (untrimmed); nothing for NULL or blank.
std::optional<std::string> non_blank_text(const Row& row, int col);

/// Frame facts of the photo; nothing for no row, an error, or a missing or non-positive size.
std::optional<FrameFacts> frame_facts(const Connection& conn, std::string_view id_global);
/// Places of the photos (500 ids a statement); every photo found gets an entry.
Result<std::unordered_map<std::string, IptcPlace>> read_places(const Connection& conn,
                                                               std::span<const std::string> ids);
/// Camera makes ("tiff:Make" of the stored XMP) by id_local; photos without one get no entry.
Result<std::unordered_map<std::int64_t, std::string>>
read_camera_makes(const Connection& conn, std::span<const std::int64_t> id_locals);
/// Non-blank captureTime texts, unchanged, by id_global.
Result<std::unordered_map<std::string, std::string>>
read_capture_times(const Connection& conn, std::span<const std::string> ids);
/// id_local of photos with more than one develop history step; empty on any failure.
std::unordered_set<std::int64_t> edited_image_ids(const Connection& conn);
/// Whether the catalog file exists and its previews folder holds previews.db. Opens nothing.
bool direct_available(const std::filesystem::path& catalog);

/// The XMP text of a stored blob: plain text (first non-blank byte "<") or a 4-byte prefix and
/// a zlib stream; nothing when empty, corrupt or not UTF-8.
std::optional<std::string> xmp_packet_text(std::span<const std::uint8_t> blob);
/// The first value of `name` as an attribute (name="...") or an element (<name>...</); five
/// entities decoded, trimmed; nothing when absent or blank.
std::optional<std::string> xmp_tag_value(std::string_view packet, std::string_view name);
/// "red", "yellow", "green", "blue" or "purple" from a label name in one of six languages
/// (trimmed, Unicode lower case); nothing for any other text.
std::optional<std::string> canonical_color_label(std::string_view text);
/// The exposure time 2^-v as "1/256 s", "2 s", "1.4 s".
std::string format_shutter_apex(double v);
/// The f-number 2^(v/2) as "f/5.7", "f/11".
std::string format_aperture_apex(double v);

} // namespace lrcat
