// The photographer's culling signals in XMP: star rating, reject mark and colour label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xmp {

/// "xmp:Rating" as a signed integer and "xmp:Label" as text, each absent when missing or invalid.
struct RatingLabel {
    std::optional<int32_t> rating;
    std::optional<std::string> label;

    bool operator==(const RatingLabel&) const = default;
};

/// What a reader of culling signals finds in one photo's metadata.
struct CullSignals {
    std::optional<std::string> label; ///< the label text (a colour label where the reader says so)
    bool has_rating = false;          ///< a rating of 0 or more was found
    uint8_t rating = 0;               ///< that rating limited to 5; meaningless without has_rating
    bool reject = false;              ///< a negative rating (the reject mark) was found

    bool operator==(const CullSignals&) const = default;
};

/// Rating and label of a packet; a rating that is not a plain 32-bit integer is absent.
RatingLabel parse_rating_label(std::string_view packet);

/// Rating and label of an XMP file; both absent when it cannot be read as UTF-8 text.
RatingLabel read_rating_label(const std::filesystem::path& path);

/// Culling signals from a rating and label (the label passed through as it is).
CullSignals cull_signals_of(const RatingLabel& rating_label);

/// Culling signals of an XMP file; nothing found (or unreadable) gives the empty record.
CullSignals read_rating_label_reject(const std::filesystem::path& path);

/// The colour label ("red", "orange", "yellow", "green", "blue", "pink", "purple") named by the
/// label text in any case and with white space around it; absent for anything else.
std::optional<std::string> color_label_of(const std::optional<std::string>& label);

} // namespace xmp
