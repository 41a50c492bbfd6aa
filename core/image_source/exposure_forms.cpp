// Canonical exposure texts and the focal-length reading: pure text functions, never failing.
#include "core/image_source/exposure_forms.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace image_source {

namespace {

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

/// Removes leading code points for which `strip` holds; an invalid sequence stops the walk.
template <class Pred>
std::string_view strip_front(std::string_view s, Pred strip) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t next = i;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !strip(c)) break;
        i = next;
    }
    return s.substr(static_cast<std::size_t>(i));
}

/// Removes trailing code points for which `strip` holds; an invalid sequence stops the walk.
template <class Pred>
std::string_view strip_back(std::string_view s, Pred strip) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t end = static_cast<std::int32_t>(s.size());
    while (end > 0) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(bytes, 0, prev, c);
        if (c < 0 || !strip(c)) break;
        end = prev;
    }
    return s.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view s) {
    return strip_back(strip_front(s, is_white_space), is_white_space);
}

/// A decimal number (optional sign, digits, fraction, exponent) with "," read as "."; the whole
/// text must be the number and the value finite.
std::optional<double> parse_number(std::string_view text) {
    std::string s(trim(text));
    for (char& ch : s)
        if (ch == ',') ch = '.';
    std::size_t start = 0;
    if (!s.empty() && s[0] == '+') {
        if (s.size() > 1 && (s[1] == '+' || s[1] == '-')) return std::nullopt;
        start = 1;
    }
    if (start == s.size()) return std::nullopt;
    double value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// A number, or a ratio a/b split at the first "/" (a zero divisor fails).
std::optional<double> parse_number_or_ratio(std::string_view s) {
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return parse_number(s);
    auto numerator = parse_number(s.substr(0, slash));
    auto denominator = parse_number(s.substr(slash + 1));
    if (!numerator || !denominator || *denominator == 0) return std::nullopt;
    const double value = *numerator / *denominator;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool is_whole(double x) { return x == std::trunc(x); }

/// std::round rounds half away from zero; "{:.0f}" then writes the integer without a point.
std::string whole(double x) { return fmt::format("{:.0f}", std::round(x)); }

/// Times of a second or more: "2 s" within 0.05 of a whole number, else "1.3 s".
std::string seconds_text(double t) {
    const double r = std::round(t);
    if (std::fabs(t - r) < 0.05) return whole(r) + " s";
    return fmt::format("{:.1f} s", t);
}

std::string time_text(double t) {
    if (t >= 1) return seconds_text(t);
    return "1/" + whole(1 / t) + " s";
}

} // namespace

std::string canonical_shutter(std::string_view text) {
    const std::string_view t = trim(text);
    const std::string_view s = strip_back(t, [](UChar32 c) {
        return c == '.' || c == '"' || is_white_space(c) || u_isUAlphabetic(c);
    });
    if (s.starts_with("1/")) {
        auto d = parse_number_or_ratio(s.substr(2));
        if (d && *d >= 1) {
            const double g = std::round(10 * *d) / 10;
            if (g < 9.95 && !is_whole(g)) return fmt::format("1/{:.1f} s", g);
            return time_text(1 / std::round(*d));
        }
    }
    auto v = parse_number_or_ratio(s);
    if (v && *v > 0) return time_text(*v);
    return std::string(t);
}

std::string canonical_aperture(std::string_view text) {
    const std::string_view t = trim(text);
    const std::string_view s = strip_front(t, [](UChar32 c) {
        return c == 'f' || c == 'F' || c == '/' || c == 0x0192 || is_white_space(c);
    });
    auto v = parse_number_or_ratio(s);
    if (!v || *v <= 0) return std::string(t);
    if (*v < 9.95) return fmt::format("f/{:.1f}", *v);
    return "f/" + whole(*v);
}

std::optional<double> parse_focal_mm(std::string_view text) {
    const std::string_view t = trim(text);
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < t.size() && !is_digit(t[i])) ++i;
    if (i == t.size()) return std::nullopt;
    std::string number;
    bool separator_seen = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (is_digit(c)) {
            number += c;
        } else if ((c == '.' || c == ',') && !separator_seen && i + 1 < t.size() &&
                   is_digit(t[i + 1])) {
            number += '.';
            separator_seen = true;
        } else {
            break;
        }
    }
    auto x = parse_number(number);
    if (!x || !(*x > 0) || *x >= 100000) return std::nullopt;
    const double r = std::round(10 * *x) / 10;
    if (r == 0) return std::nullopt;
    return r;
}

std::optional<std::string> canonical_exposure_text(std::string_view field, std::string_view text) {
    if (field == "shutter_speed") return canonical_shutter(text);
    if (field == "aperture") return canonical_aperture(text);
    return std::nullopt;
}

} // namespace image_source
