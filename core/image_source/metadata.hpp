// Camera metadata of a photo (capture time, place, body, lens, exposure, rating, orientation)
// read from the EXIF of any container this module knows. Reading never fails.
#pragma once

#include "core/image_source/exif.hpp"
#include "core/image_source/jpeg_scan.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace image_source {

/// Camera metadata; every field is absent when not found.
struct PhotoMeta {
    std::optional<double> focal_mm;
    std::optional<std::string> captured_at;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_serial;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;      ///< as read, not canonical
    std::optional<std::string> shutter_speed; ///< as read, not canonical
    std::optional<std::string> color_label;   ///< filled by other sources only
    std::optional<float> lat;
    std::optional<float> lon;
    std::optional<std::int32_t> rating;
    std::optional<std::uint16_t> orientation;
};

/// A field lookup by tag and directory; nullptr when the field is absent.
using FieldLookup = std::function<const ExifField *(std::uint16_t tag, ExifDir dir)>;

/// Metadata of a photo's bytes; the path serves for its extension. All fields absent when no
/// readable EXIF is found.
PhotoMeta metadata_from_bytes(Bytes bytes, const std::filesystem::path &path);

/// Builds the record from a field lookup; unreadable or mistyped fields are absent.
PhotoMeta meta_from_fields(const FieldLookup &lookup);

/// Signed decimal degrees from a GPS value (3 rationals) and its reference (S or W negate);
/// nothing when the value is missing or not RATIONAL with 3 values.
std::optional<float> gps_coord(const FieldLookup &lookup, std::uint16_t value_tag,
                               std::uint16_t ref_tag);

/// "YYYY:MM:DD rest" -> "YYYY-MM-DDTrest"; nothing when the date part is not of that form or
/// names no real day (year 0000, month 13, Feb 30) or a leading "HH:MM:SS" no real time (hour 25,
/// second 70; "24:00:00" stays, it is the next midnight).
std::optional<std::string> normalize_exif_datetime(std::string_view text);

/// Appends "." and the leading digits of `sub` when there are any and the time has no fraction.
std::string with_subsec(std::string time, std::optional<std::string_view> sub);

/// Reads a file (sparsely for camera RAW) and returns its metadata; all fields absent when the
/// file cannot be opened or read.
PhotoMeta decode_metadata(const std::filesystem::path &path);

} // namespace image_source
