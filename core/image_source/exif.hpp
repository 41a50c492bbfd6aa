// A small EXIF reader: TIFF-structured IFDs of the primary image (main, Exif, GPS, interop) found
// in JPEG, TIFF and TIFF-based RAW, PNG, WebP and RAF containers. Treats every byte as hostile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace image_source {

/// The directories of the primary image an EXIF field can live in.
enum class ExifDir { Tiff, Exif, Gps, Interop };

/// TIFF field types used here.
enum ExifType : std::uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    kIfd = 13,
    kLong8 = 16,
    kSLong8 = 17,
    kIfd8 = 18,
};

/// One field as stored: its type, count and value bytes (already bounds-checked).
struct ExifField {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> data;
    bool little_endian = true;

    /// Value i of an integer field (BYTE, SHORT, LONG, IFD, the 64-bit LONG8 and IFD8, and the
    /// signed forms); nothing otherwise, and for an unsigned value beyond the signed 64-bit range.
    std::optional<std::int64_t> integer(std::size_t i) const;
    /// Value i of a field of any integer type (BYTE, SHORT, LONG, IFD, the 64-bit forms or a
    /// signed form) when it is neither negative nor beyond 32 bits: writers store counts, codes
    /// and offsets under any of these types. Nothing for other types (UNDEFINED included).
    std::optional<std::uint32_t> unsigned_integer(std::size_t i) const;
    /// Numerator and denominator of value i of a RATIONAL or SRATIONAL field; nothing otherwise.
    std::optional<std::pair<std::int64_t, std::int64_t>> rational(std::size_t i) const;
    /// Number of values actually held.
    std::size_t size() const;
};

/// The fields of one EXIF set; the first occurrence of a tag in a directory wins.
class ExifData {
public:
    /// The field, or nullptr when absent.
    const ExifField* find(std::uint16_t tag, ExifDir dir) const;
    void add(std::uint16_t tag, ExifDir dir, ExifField field);
    bool empty() const { return fields_.empty(); }

private:
    std::map<std::pair<int, std::uint16_t>, ExifField> fields_;
};

/// Parses a TIFF structure (header + IFD0 and its Exif, GPS and interop directories); nothing
/// when the header is not TIFF or IFD0 cannot be read.
std::optional<ExifData> parse_tiff_exif(std::span<const std::uint8_t> tiff);

/// Finds and parses the EXIF of a container (JPEG APP1, TIFF/RAW, PNG eXIf, WebP EXIF, RAF);
/// nothing when the container is unknown or carries no readable EXIF.
std::optional<ExifData> read_exif(std::span<const std::uint8_t> bytes);

/// Display text of a field as the metadata code stores it (ASCII: first component with NULs
/// dropped; ExposureTime "1/250"; rationals as decimals; integers joined by ", ").
std::string exif_display(const ExifField& field, std::uint16_t tag);

/// Shortest round-trip decimal form of a double in plain notation ("2.8", "30", "333.33...").
std::string shortest_decimal(double v);

} // namespace image_source
