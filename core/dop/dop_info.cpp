// Variants, version, rating and descriptive fields of a ".dop" sidecar, over the scanner.
#include "core/dop/dop_info.hpp"

#include "core/common/text.hpp"
#include "core/dop/dop_paths.hpp"
#include "core/dop/dop_scan.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/regular_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace dop {

namespace {

// An integer with an optional sign ("+" only when `allow_minus` is false), nothing else.
template <typename T>
std::optional<T> dop_parse_int(std::string_view text, bool allow_minus) {
    // from_chars doesn't accept a leading plus, so one is removed here; a second one is rejected
    // below.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (allow_minus && !text.empty() && text.front() == '-') {
        // from_chars reads the minus itself
    }
    if (text.empty() || text.front() == '+') return std::nullopt;
    if (!allow_minus && text.front() == '-') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that doesn't fit, so the end check is what rejects
    // "12x". The error code covers overflow, such as 70000 for a 16-bit type.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> dop_parse_double(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    // from_chars ignores the locale, so the decimal separator is a point on every system.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string_view> dop_scalar_of(std::string_view text,
                                              const std::vector<Entry>& list,
                                              std::string_view key) {
    auto e = get(list, key);
    if (!e) return std::nullopt;
    return scalar(text, *e);
}

std::optional<std::uint32_t> dop_software_major(std::string_view text,
                                                const std::vector<Entry>& root) {
    auto e = get(root, "Software");
    if (!e) return std::nullopt;
    auto value = str_value(text, *e);
    if (!value) return std::nullopt;
    std::string_view rest = *value;
    constexpr std::string_view brand = "DxO PhotoLab";
    // The brand is removed as often as it is repeated at the front. If " 7.10" is left, trimming
    // gives "7.10" and the leading digits give 7.
    while (rest.starts_with(brand))
        rest.remove_prefix(brand.size());
    rest = common::trim_unicode(rest);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // Text that doesn't start with a digit after trimming has no major version.
    if (digits == 0) return std::nullopt;
    return dop_parse_int<std::uint32_t>(rest.substr(0, digits), false);
}

std::uint16_t dop_orientation(std::string_view text, const std::vector<Entry>& item) {
    if (auto raw = dop_scalar_of(text, item, "Orientation")) {
        // A number here settles the matter: outside 1 to 8 it gives 1 without a look at Rotation.
        // Only a missing or unparsable value goes on to Rotation.
        if (auto code = dop_parse_int<std::uint16_t>(*raw, false))
            return *code >= 1 && *code <= 8 ? *code : 1;
    }
    if (auto raw = dop_scalar_of(text, item, "Rotation")) {
        if (auto degrees = dop_parse_int<std::int64_t>(*raw, true)) {
            std::int64_t turned = *degrees % 360;
            // The remainder keeps the sign of the dividend, so -90 stays -90 and becomes 270 here,
            // which gives 8. A value of 450 leaves 90 and gives 6; angles that aren't quarter
            // turns end at 1.
            if (turned < 0) turned += 360;
            if (turned == 90) return 6;
            if (turned == 180) return 3;
            if (turned == 270) return 8;
        }
    }
    return 1;
}

std::optional<std::array<double, 4>> dop_crop(std::string_view text,
                                              const std::vector<Entry>& item) {
    std::vector<Entry> base;
    std::vector<Entry> overrides;
    for (const auto& e : item) {
        // Entries named Settings that aren't tables are passed over. The first one that is a table
        // ends the loop, even if it can't be read, and then both lists stay empty.
        if (!e.key || *e.key != "Settings" || !is_table(text, e)) continue;
        if (auto settings = table_of(text, e)) {
            if (auto b = get(*settings, "Base")) base = table_of(text, *b).value_or(base);
            if (auto o = get(*settings, "Overrides"))
                overrides = table_of(text, *o).value_or(overrides);
        }
        break;
    }
    // The override wins for each key separately, so CropActive may come from Overrides and
    // CropRect from Base.
    auto active_entry = get(overrides, "CropActive");
    if (!active_entry) active_entry = get(base, "CropActive");
    if (active_entry) {
        auto value = scalar(text, *active_entry);
        // Only the literal false turns the crop off; without CropActive the rectangle counts.
        if (value && *value == "false") return std::nullopt;
    }
    auto rect_entry = get(overrides, "CropRect");
    if (!rect_entry) rect_entry = get(base, "CropRect");
    if (!rect_entry) return std::nullopt;
    auto rect = table_of(text, *rect_entry);
    if (!rect) return std::nullopt;
    std::vector<double> numbers;
    // Entries that aren't numbers are skipped, and exactly four numbers must remain in their
    // listed order.
    for (const auto& e : *rect)
        if (auto raw = scalar(text, e))
            if (auto n = dop_parse_double(*raw)) numbers.push_back(*n);
    if (numbers.size() != 4) return std::nullopt;
    const std::array<double, 4> crop{numbers[0], numbers[1], numbers[2], numbers[3]};
    // The comparisons are negated so that NaN is refused along with zero and negative values.
    if (!(crop[2] > 0.0) || !(crop[3] > 0.0)) return std::nullopt;
    // A rectangle of 0, 0, 1, 1 covers the whole picture and is reported as no crop. The tolerance
    // absorbs rounding in the stored decimals.
    const bool full = std::abs(crop[0]) < 1e-6 && std::abs(crop[1]) < 1e-6 &&
                      std::abs(crop[2] - 1.0) < 1e-6 && std::abs(crop[3] - 1.0) < 1e-6;
    if (full) return std::nullopt;
    return crop;
}

std::optional<DopVariant> dop_variant(std::string_view text, std::size_t open) {
    auto listed = entries(text, open);
    if (!listed) return std::nullopt;
    const auto& item = listed->first;
    auto uuid_entry = get(item, "Uuid");
    if (!uuid_entry) return std::nullopt;
    auto uuid = str_value(text, *uuid_entry);
    // A variant without a non-empty Uuid is dropped, whereas a missing orientation, crop or date
    // doesn't prevent it from being returned.
    if (!uuid || uuid->empty()) return std::nullopt;
    DopVariant v;
    v.uuid = std::move(*uuid);
    v.orientation = dop_orientation(text, item);
    v.crop = dop_crop(text, item);
    if (auto e = get(item, "CreationDate")) v.created = str_value(text, *e).value_or("");
    if (auto e = get(item, "ModificationDate")) v.modified = str_value(text, *e).value_or("");
    return v;
}

std::optional<std::string> dop_trimmed_text(std::string_view text, const std::vector<Entry>& list,
                                            std::string_view key) {
    auto e = get(list, key);
    if (!e) return std::nullopt;
    // The raw slice still has its quotes, which lua_unquote removes. A missing key, a value that
    // can't be unquoted and blank text all end as nothing, so a field is never an empty string.
    auto value = lua_unquote(text.substr(e->value_start, e->value_end - e->value_start));
    if (!value) return std::nullopt;
    auto trimmed = common::trim_unicode(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::uint8_t> dop_rating_value(std::string_view digits) {
    auto value = dop_parse_int<std::int32_t>(digits, true);
    // The value is parsed as signed so that a minus is read and then refused by range. From 0 to
    // 100 it is accepted and capped at 5: 3 stays 3, 80 becomes 5, and 101 gives nothing.
    if (!value || *value < 0 || *value > 100) return std::nullopt;
    return static_cast<std::uint8_t>(std::min(*value, 5));
}

bool dop_ascii_space(char c) {
    // Comparing characters directly avoids isspace, which is undefined for negative char values
    // and depends on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::optional<DopVariant> DopInfo::latest_variant() const {
    if (variants.empty()) return std::nullopt;
    // Starting from the first variant guarantees a result for a non-empty list. The pointer refers
    // into the member list, and the caller receives a copy.
    const DopVariant* best = &variants.front();
    for (const auto& v : variants)
        if (dates_not_before({v.modified, v.created}, {best->modified, best->created})) best = &v;
    return *best;
}

std::optional<DopInfo> read_info(std::string_view text) {
    auto root = root_open(text);
    if (!root) return std::nullopt;
    auto top = entries(text, *root);
    if (!top) return std::nullopt;
    DopInfo info;
    info.software_major = dop_software_major(text, top->first);
    // The version is optional: if it is absent or not a string, the variants are still read.
    if (auto e = get(top->first, "Version")) info.version = str_value(text, *e);
    auto opens = item_opens(text);
    if (!opens) return std::nullopt;
    for (std::size_t open : *opens)
        if (auto v = dop_variant(text, open)) info.variants.push_back(std::move(*v));
    if (info.variants.empty()) return std::nullopt;
    return info;
}

std::optional<DopFields> read_fields(std::string_view text) {
    // All fields come from the one item chosen as latest, so values of different variants are
    // never mixed.
    auto open = latest_item_open(text);
    if (!open) return std::nullopt;
    auto listed = entries(text, *open);
    if (!listed) return std::nullopt;
    const auto& item = listed->first;
    DopFields fields;
    if (auto iptc_entry = get(item, "IPTC"); iptc_entry && is_table(text, *iptc_entry)) {
        auto iptc = table_of(text, *iptc_entry);
        // A missing IPTC table just leaves its fields empty, but one that can't be read fails the
        // whole call, which lets read_file try its next candidate.
        if (!iptc) return std::nullopt;
        fields.title = dop_trimmed_text(text, *iptc, "statusTitle");
        fields.description = dop_trimmed_text(text, *iptc, "contentDescription");
        fields.headline = dop_trimmed_text(text, *iptc, "contentHeadline");
        fields.country = dop_trimmed_text(text, *iptc, "imageCountry");
    }
    if (auto kw_entry = get(item, "Keywords"); kw_entry && is_table(text, *kw_entry)) {
        auto keywords = table_of(text, *kw_entry);
        if (!keywords) return std::nullopt;
        // Each keyword is itself a table holding a path of parts. A list like
        // {{"Places","Rome"},{"Cat"}} gives two paths, of two parts and one part. Entries that
        // aren't tables and paths without a readable part are left out.
        for (const auto& k : *keywords) {
            if (!is_table(text, k)) continue;
            auto path_entries = table_of(text, k);
            if (!path_entries) return std::nullopt;
            std::vector<std::string> path;
            for (const auto& p : *path_entries)
                if (auto part = lua_unquote(text.substr(p.value_start, p.value_end - p.value_start)))
                    path.push_back(std::move(*part));
            if (!path.empty()) fields.keywords.push_back(std::move(path));
        }
    }
    auto lat_raw = dop_scalar_of(text, item, "GPSLatitude");
    auto lon_raw = dop_scalar_of(text, item, "GPSLongitude");
    // Both coordinates must be present and numeric; one alone sets no position.
    if (lat_raw && lon_raw) {
        auto lat = dop_parse_double(*lat_raw);
        auto lon = dop_parse_double(*lon_raw);
        if (lat && lon) fields.gps = std::pair{*lat, *lon};
    }
    return fields;
}

std::optional<std::uint8_t> read_rating_text(std::string_view text) {
    // The parsed item is asked first. If it has no Rating, or one that is refused, control falls
    // through to the plain text search, which also works on text the scanner can't read.
    if (auto open = latest_item_open(text)) {
        if (auto listed = entries(text, *open)) {
            if (auto raw = dop_scalar_of(text, listed->first, "Rating"))
                if (auto rating = dop_rating_value(*raw)) return rating;
        }
    }
    const std::string lower = common::ascii_lower(text);
    constexpr std::string_view word = "rating";
    // Each round starts one character after the last hit, so a hit without a usable number doesn't
    // end the search. For "Rating = 4," the separator is found, the space skipped, and the digit
    // run "4" gives 4.
    for (auto at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
        const auto sep = lower.find_first_of("=:", at + word.size());
        if (sep == std::string::npos) continue;
        std::size_t p = sep + 1;
        while (p < lower.size() && dop_ascii_space(lower[p]))
            ++p;
        std::size_t end = p;
        // The minus belongs to the run so that "-1" reaches the range check and is refused,
        // instead of being passed over as having no digits.
        while (end < lower.size() && ((lower[end] >= '0' && lower[end] <= '9') || lower[end] == '-'))
            ++end;
        if (end == p) continue;
        if (auto rating = dop_rating_value(std::string_view(lower).substr(p, end - p)))
            return rating;
    }
    return std::nullopt;
}

std::optional<std::string> read_sidecar_text(const std::filesystem::path& path) {
    auto text = platform::read_regular_file(path);
    // Checking the encoding here means the parsers called on this result receive valid UTF-8 only.
    // A file that can't be read and one with bad encoding look the same to the caller.
    if (!text || !platform::utf8_valid(*text)) return std::nullopt;
    return text;
}

std::optional<DopInfo> read_info_file(const std::filesystem::path& photo) {
    // Only the single file picked by find_dop is used, while the two functions below go through
    // the candidate paths in order.
    auto found = find_dop(photo);
    if (!found) return std::nullopt;
    auto text = read_sidecar_text(*found);
    if (!text) return std::nullopt;
    return read_info(*text);
}

std::optional<DopFields> read_file(const std::filesystem::path& photo) {
    for (const auto& candidate : dop_paths(photo)) {
        auto text = read_sidecar_text(candidate);
        if (!text) continue;
        // The first candidate that parses wins, even if all its fields are empty.
        if (auto fields = read_fields(*text)) return fields;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> read_rating(const std::filesystem::path& photo) {
    for (const auto& candidate : dop_paths(photo)) {
        auto text = read_sidecar_text(candidate);
        if (!text) continue;
        // A candidate without a rating is passed over, so the rating may come from a different
        // file than the fields from read_file.
        if (auto rating = read_rating_text(*text)) return rating;
    }
    return std::nullopt;
}

} // namespace dop
