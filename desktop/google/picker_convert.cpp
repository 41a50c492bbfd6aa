// The Picker client's pure conversions: durations, capture times, camera metadata, download
// addresses and the web link of a picked photo.
#include "desktop/google/google_picker.hpp"

#include "core/common/text.hpp"
#include "core/image_source/exposure_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace server {

std::uint64_t parse_duration_secs(std::string_view text) {
    while (text.ends_with('s'))
        text.remove_suffix(1);
    // Rust-style float syntax: an optional sign, digits with an optional fraction and exponent,
    // or the words inf, infinity and NaN; nothing else (no blanks, no hexadecimal).
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const std::string lower = common::ascii_lower(body);
    double value = 0;
    if (lower == "inf" || lower == "infinity") {
        value = text.front() == '-' ? -INFINITY : INFINITY;
    } else if (lower == "nan") {
        value = NAN;
    } else {
        if (body.empty() || body.front() == '+' || body.front() == '-') return 3;
        for (char c : body)
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
                  c == '+' || c == '-'))
                return 3;
        const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value,
                                                  std::chars_format::general);
        if (error != std::errc() && error != std::errc::result_out_of_range) return 3;
        if (end != body.data() + body.size()) return 3;
        if (error == std::errc::result_out_of_range)
            value = std::strtod(std::string(body).c_str(), nullptr);
        if (text.front() == '-') value = -value;
    }
    if (std::isnan(value)) return 1;
    const double whole = std::max(std::floor(value), 1.0);
    if (whole >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

std::optional<std::string> normalize_create_time(std::string_view text) {
    text = common::trim_unicode(text);
    if (text.size() < 19 || text[4] != '-' || text[10] != 'T') return std::nullopt;
    // Non-ASCII bytes among the first characters are not the API's timestamps.
    for (std::size_t i = 0; i < std::min<std::size_t>(text.size(), 20); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
    std::string out(text.substr(0, 19));
    if (text.size() > 19 && text[19] == '.') {
        std::string digits;
        for (std::size_t i = 20; i < text.size() && digits.size() < 3 &&
                                 std::isdigit(static_cast<unsigned char>(text[i]));
             ++i)
            digits += text[i];
        if (digits.find_first_not_of('0') != std::string::npos) out += "." + digits;
    }
    return out;
}

image_source::PhotoMeta media_item_to_photo_meta(const MediaItem& item) {
    image_source::PhotoMeta meta;
    if (item.create_time) meta.captured_at = normalize_create_time(*item.create_time);
    const MediaFileMetadata* metadata = item.media_file && item.media_file->media_file_metadata
                                            ? &*item.media_file->media_file_metadata
                                            : nullptr;
    const PhotoMetadata* photo =
        metadata && metadata->photo_metadata ? &*metadata->photo_metadata : nullptr;
    if (metadata) {
        meta.camera_make = metadata->camera_make;
        meta.camera_model = metadata->camera_model;
    }
    if (photo) {
        if (!meta.camera_make) meta.camera_make = photo->camera_make;
        if (!meta.camera_model) meta.camera_model = photo->camera_model;
        if (photo->focal_length)
            meta.focal_mm = image_source::normalize_focal_mm(*photo->focal_length);
        if (photo->iso_equivalent) meta.iso = std::to_string(*photo->iso_equivalent);
        if (photo->aperture_f_number) {
            // The shortest text that reads back as the same number.
            char buffer[64];
            const auto [end, error] =
                std::to_chars(buffer, buffer + sizeof buffer, *photo->aperture_f_number);
            if (error == std::errc()) meta.aperture = "f/" + std::string(buffer, end);
        }
        meta.shutter_speed = photo->exposure_time;
    }
    return meta;
}

std::string build_download_url(std::string_view base_url, std::uint32_t n) {
    const std::string size = std::to_string(n);
    return std::string(base_url) + "=w" + size + "-h" + size;
}

std::optional<std::string> google_reveal_url(std::string_view web_root, std::string_view photo_id) {
    if (!photo_id.starts_with("gp:")) return std::nullopt;
    const std::string_view id = photo_id.substr(3);
    if (id.empty()) return std::nullopt;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return std::nullopt;
    std::string root(web_root);
    while (root.ends_with('/'))
        root.pop_back();
    return root + "/lr/photo/" + std::string(id);
}

} // namespace server
