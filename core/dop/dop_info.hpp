// What Wrenlo reads from a ".dop" sidecar: the variants (master and virtual copies) with their
// orientation, crop and dates, the PhotoLab version, the rating and the descriptive fields of
// the latest edited item. Everything is read only; every failure is an absent result.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dop {

/// One item of the sidecar (the master or a virtual copy).
struct DopVariant {
    std::string uuid;     ///< never empty
    std::string created;  ///< "CreationDate" as written, empty when missing
    std::string modified; ///< "ModificationDate" as written, empty when missing
    std::uint16_t orientation = 1; ///< EXIF code 1 to 8
    /// x, y, width, height in normalised coordinates; none without an effective crop.
    std::optional<std::array<double, 4>> crop;
};

/// A parsed sidecar.
struct DopInfo {
    std::vector<DopVariant> variants; ///< in file order, never empty
    std::optional<std::string> version;
    std::optional<std::uint32_t> software_major;

    /// The variant with the latest (modified, created) pair; on a tie the later one.
    std::optional<DopVariant> latest_variant() const;
};

/// Descriptive fields of the latest edited item.
struct DopFields {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> headline;
    std::optional<std::string> country;
    std::vector<std::vector<std::string>> keywords;
    std::optional<std::pair<double, double>> gps; ///< latitude, longitude
};

/// The sidecar text parsed; none when the root or the items cannot be read or no variant is.
std::optional<DopInfo> read_info(std::string_view text);
/// The descriptive fields; none when the latest item, its "IPTC" or "Keywords" are malformed.
std::optional<DopFields> read_fields(std::string_view text);
/// The rating (0 to 5) of one sidecar text: the latest item's "Rating", else the first usable
/// "rating" followed by "=" or ":" and a number from 0 to 100 anywhere in the text.
std::optional<std::uint8_t> read_rating_text(std::string_view text);

/// The whole file as text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_sidecar_text(const std::filesystem::path& path);

/// `read_info` of the photo's first existing sidecar (only that one).
std::optional<DopInfo> read_info_file(const std::filesystem::path& photo);
/// `read_fields` of the first readable sidecar that gives a result.
std::optional<DopFields> read_file(const std::filesystem::path& photo);
/// The rating of the first readable sidecar that gives one.
std::optional<std::uint8_t> read_rating(const std::filesystem::path& photo);

} // namespace dop
