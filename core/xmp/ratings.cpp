// The photographer's culling signals in XMP: star rating, reject mark and colour label.
#include "core/xmp/ratings.hpp"

#include "core/common/text.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/text_util.hpp"

#include <charconv>

namespace xmp {

namespace {

// Turns packet text into culling signals in two steps: parse_rating_label extracts a checked
// integer and the label text, then cull_signals_of splits that integer into stars or a reject
// mark. The file readers load the text and run the same steps, so an unreadable file ends as an
// empty record. color_label_of stands apart and narrows a free label to a fixed set of colours.
std::optional<int32_t> parse_rating(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus but no plus, hence the stripping by hand; without this test
        // "+-3" would pass as -3 and count as a reject.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the whole text to be consumed refuses "4.5", where parsing stops after the 4.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

RatingLabel parse_rating_label(std::string_view packet) {
    RatingLabel out;
    if (const auto raw = parse_field_str(packet, "xmp:Rating"))
        out.rating = parse_rating(common::trim_unicode(*raw));
    out.label = parse_field_str(packet, "xmp:Label");
    return out;
}

RatingLabel read_rating_label(const std::filesystem::path& path) {
    const auto text = read_utf8_file(path);
    if (!text) return {};
    return parse_rating_label(*text);
}

CullSignals cull_signals_of(const RatingLabel& rating_label) {
    CullSignals out;
    out.label = rating_label.label;
    if (rating_label.rating) {
        const int32_t rating = *rating_label.rating;
        if (rating < 0) {
            out.reject = true;
        } else {
            out.has_rating = true;
            // Limited before narrowing: 300 gives 5, while a bare cast to uint8_t would give 44.
            out.rating = static_cast<uint8_t>(rating > 5 ? 5 : rating);
        }
    }
    return out;
}

CullSignals read_rating_label_reject(const std::filesystem::path& path) {
    return cull_signals_of(read_rating_label(path));
}

std::optional<std::string> color_label_of(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    static constexpr std::string_view colours[] = {"red",  "orange", "yellow", "green",
                                                   "blue", "pink",   "purple"};
    const std::string lower = to_lower_unicode(common::trim_unicode(*label));
    for (std::string_view colour : colours) {
        if (lower == colour) return lower;
    }
    return std::nullopt;
}

} // namespace xmp
