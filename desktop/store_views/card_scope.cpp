// Building a scope from the request texts.
#include "desktop/store_views/card_scope.hpp"

#include "core/common/text.hpp"
#include "core/species_current/species_current.hpp"

#include <charconv>
#include <cmath>

namespace server {
namespace {

// Trimming only decides whether there is text: " Trip " is returned with its spaces, while "  "
// counts as absent.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text || common::trim_ascii(*text).empty()) return std::nullopt;
    return text;
}

// A key that is present with an empty value gives an empty string, not an absent one; it is left
// to the callers to treat the two alike.
std::optional<std::string> param_of(const std::map<std::string, std::string>& params,
                                    const char* key) {
    auto found = params.find(key);
    if (found == params.end()) return std::nullopt;
    return found->second;
}

/// The parameter trimmed, when that leaves something.
std::optional<std::string> trimmed_param(const std::map<std::string, std::string>& params,
                                         const char* key) {
    auto value = param_of(params, key);
    if (!value) return std::nullopt;
    std::string_view trimmed = common::trim_unicode(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

/// The text without one leading "+", unless a "-" follows it (a second sign).
std::optional<std::string_view> without_plus(std::string_view text) {
    // `std::from_chars` does not accept a leading "+", so it is removed here. Without the check
    // for a second sign, "+-5" would then be read as -5.
    if (!text.starts_with('+')) return text;
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
    return text;
}

/// A decimal floating-point number filling the whole text.
template <class Float> std::optional<Float> parse_float(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto unsigned_text = without_plus(*text);
    if (!unsigned_text || unsigned_text->empty()) return std::nullopt;
    std::string_view digits = *unsigned_text;
    Float value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing text, so "50mm" gives no number instead of 50.
    // `std::from_chars` does accept "nan" and "inf", so callers have to check the range
    // themselves.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

/// A signed 64-bit decimal: optional sign, digits only, no overflow.
std::optional<std::int64_t> parse_i64(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto unsigned_text = without_plus(*text);
    if (!unsigned_text) return std::nullopt;
    std::string_view digits = *unsigned_text;
    // The sign is set aside only for the digit check; the parse below still sees it, so the lowest
    // 64-bit value can be read. A lone "-" leaves an empty magnitude and is refused, as is "--5".
    std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
    if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits sets the error code and counts as absent; it is not clamped.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// A value outside 1 to 5 drops the filter instead of being clamped, so a rating of 6 filters
// nothing.
std::optional<RatingFilter> parse_rating(const std::optional<std::string>& text) {
    auto parsed = parse_op_number(text);
    if (!parsed || parsed->second < 1 || parsed->second > 5) return std::nullopt;
    return RatingFilter{parsed->first, parsed->second};
}

// Without "focal_op" there is no filter, even when a length is given. "focal_max" is read for
// "between" alone, and an unknown operator also gives no filter.
std::optional<FocalFilter> parse_focal(const std::map<std::string, std::string>& params) {
    auto op = param_of(params, "focal_op");
    if (!op) return std::nullopt;
    const std::string_view kind = common::trim_unicode(*op);
    auto number = [&](const char* key) -> std::optional<double> {
        auto value = param_of(params, key);
        if (!value) return std::nullopt;
        // Trimmed first because `parse_float` must consume the whole text and would refuse " 50 ".
        return parse_float<double>(std::string(common::trim_unicode(*value)));
    };
    auto min = number("focal_min");
    if (kind == "between") {
        auto max = number("focal_max");
        // Written as a negated comparison so that NaN on either side is refused too, which `*min >
        // *max` would let through. Equal ends pass: 50 to 50 is a valid range.
        if (!min || !max || !(*min <= *max)) return std::nullopt;
        return FocalFilter{FocalOp::Between, *min, *max};
    }
    if (!min) return std::nullopt;
    if (kind == ">") return FocalFilter{FocalOp::Gt, *min, std::nullopt};
    if (kind == "<") return FocalFilter{FocalOp::Lt, *min, std::nullopt};
    if (kind == "=") return FocalFilter{FocalOp::Eq, *min, std::nullopt};
    return std::nullopt;
}

/// The list rule, then each element passed through `map`, kept only when `keep` holds.
template <class Map, class Keep>
std::vector<std::string> mapped_list(const std::optional<std::string>& text, Map map, Keep keep) {
    std::vector<std::string> out;
    for (std::string& piece : split_list(text)) {
        // `keep` judges the mapped text, not the original. Order and duplicates stay as they came.
        std::string mapped = map(std::move(piece));
        if (keep(mapped)) out.push_back(std::move(mapped));
    }
    return out;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

std::vector<std::string> split_list(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    for (std::string_view piece : common::split_trimmed(*text, "|"))
        out.emplace_back(piece);
    return out;
}

CardScope CardScope::from_parts(const std::optional<std::string>& catalog,
                                const std::optional<std::string>& from,
                                const std::optional<std::string>& to,
                                const std::optional<std::string>& places,
                                const std::optional<std::string>& lens,
                                const std::optional<std::string>& camera) {
    CardScope scope;
    scope.catalog = non_blank(catalog);
    // The flag picks which end of a month a bare YYYY-MM becomes: "2024-02" turns into 2024-02-01
    // as `from` and 2024-02-29 as `to`, so both months are covered in full.
    scope.from = normalize_bound(non_blank(from), false);
    scope.to = normalize_bound(non_blank(to), true);
    scope.places = split_list(places);
    scope.lens = split_list(lens);
    scope.camera = split_list(camera);
    return scope;
}

CardScope CardScope::from_params(const std::map<std::string, std::string>& params) {
    auto get = [&](const char* key) { return param_of(params, key); };
    CardScope scope = from_parts(get("catalog"), get("from"), get("to"), get("places"), get("lens"),
                                 get("camera"));
    // The country joins the places, which match as "any of", so it widens the choice: places "A|B"
    // with country "C" accepts all three. It is added as one entry and is not split at "|".
    if (auto country = trimmed_param(params, "country")) scope.places.push_back(*country);
    scope.fams = split_list(get("fams"));
    scope.rating = parse_rating(get("rating"));
    scope.colors = mapped_list(
        get("colors"), [](std::string c) { return common::lower_unicode(c); },
        [](const std::string&) { return true; });
    scope.format = trimmed_param(params, "format");
    scope.focal = parse_focal(params);
    scope.dir = trimmed_param(params, "dir");
    // Trimmed because `parse_i64` takes only a sign and digits: " 42 " gives 42, while "42.0"
    // leaves the session absent.
    scope.session = parse_i64(trimmed_param(params, "session"));
    scope.species = mapped_list(
        get("species"), [](std::string s) { return species_current::current_name(std::move(s)); },
        [](const std::string&) { return true; });
    scope.breeds = split_list(get("breeds"));
    scope.text_places = split_list(get("text_places"));
    // Upper-cased before the test, so "vu" is kept as "VU". When no code is known, the list ends
    // up empty, just as if the parameter had not been given.
    scope.iucn = mapped_list(get("iucn"), ascii_upper, [](const std::string& c) {
        return c == "CR" || c == "EN" || c == "VU";
    });
    scope.focus = mapped_list(
        get("focus"), [](std::string f) { return common::lower_unicode(f); },
        [](const std::string& f) { return f == "sharp" || f == "soft" || f == "blurry"; });
    scope.individuals = parse_count_criterion(get("individuals"));
    scope.species_count = parse_count_criterion(get("species_count"));
    // NaN fails both comparisons and infinity fails the upper one, so neither gets into the scope.
    // Exactly 1 is allowed, 0 is not.
    if (auto conf = parse_float<float>(trimmed_param(params, "ident_conf")))
        if (*conf > 0 && *conf <= 1) scope.ident_conf = *conf;
    return scope;
}

// The query's `min_conf` is not carried over, and the filters beyond the six window parts keep
// their defaults.
CardScope CardScope::from_query(const SpeciesCardsQuery& query) {
    return from_parts(query.catalog, query.from, query.to, query.places, query.lens, query.camera);
}

// Copies field by field, so a filter added to `CardScope` must be added here as well, or the
// result silently keeps the value from `window`.
CardScope CardScope::with_window(CardScope window, const CardScope& other) {
    window.rating = other.rating;
    window.colors = other.colors;
    window.format = other.format;
    window.focal = other.focal;
    window.dir = other.dir;
    window.session = other.session;
    window.species = other.species;
    window.breeds = other.breeds;
    window.text_places = other.text_places;
    window.iucn = other.iucn;
    window.focus = other.focus;
    window.individuals = other.individuals;
    window.species_count = other.species_count;
    window.fams = other.fams;
    window.ident_conf = other.ident_conf;
    return window;
}

CardScope CardScope::without_period(const CardScope& scope) {
    // The rest of the scope stays, group filter and session included; the timeline relies on this
    // to count off-axis photos under the same filters.
    CardScope copy = scope;
    copy.from.reset();
    copy.to.reset();
    return copy;
}

} // namespace server
