// Reading the keys of a browse request into a browse filter.
#include "desktop/browse/browse_filter_params.hpp"

#include "core/common/text.hpp"
#include "core/species_current/species_current.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/store_views/scope_sql.hpp"

#include <charconv>
#include <limits>

namespace server {
namespace {

using Params = std::map<std::string, std::string>;

// Turns the text keys of a browse request into typed filter fields. Small readers each look up one
// key and give nothing when it is missing or malformed, so a bad value drops its own condition and
// not the request. build_browse_filter combines them with a CardScope read from the same map,
// which supplies the SQL conditions and their bound values. The pointer returned by the lookup
// points into the map and lives no longer than its entry.
const std::string* browse_param(const Params& params, const char* key) {
    auto found = params.find(key);
    return found == params.end() ? nullptr : &found->second;
}

/// The value unchanged when not empty.
std::optional<std::string> browse_text(const Params& params, const char* key) {
    const std::string* value = browse_param(params, key);
    // Only a truly empty value counts as missing; a single space is kept as a value.
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

/// The text without one leading "+"; none when a "-" follows it.
std::optional<std::string_view> without_leading_plus(std::string_view text) {
    if (!text.starts_with('+')) return text;
    text.remove_prefix(1);
    // std::from_chars takes no leading plus, so it is removed by hand. Without this test "+-5"
    // would become "-5" and be read as a number.
    if (text.starts_with('-')) return std::nullopt;
    return text;
}

/// A whole-text decimal integer of type T with an optional leading "+" (and "-" when signed).
template <class T> std::optional<T> browse_integer(const Params& params, const char* key) {
    const std::string* value = browse_param(params, key);
    if (!value) return std::nullopt;
    const auto unsigned_text = without_leading_plus(*value);
    if (!unsigned_text) return std::nullopt;
    const std::string_view text = *unsigned_text;
    if (text.starts_with('-') && !std::numeric_limits<T>::is_signed) return std::nullopt;
    T out{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end check refuses trailing text: "12abc" parses as 12 but stops at the "a". A number too
    // large for T sets ec, so "3000000000" gives nothing for a 32-bit signed field.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return out;
}

/// A whole-text decimal or exponent float with an optional leading "+".
std::optional<float> browse_float(const Params& params, const char* key) {
    const std::string* value = browse_param(params, key);
    if (!value) return std::nullopt;
    const auto unsigned_text = without_leading_plus(*value);
    if (!unsigned_text) return std::nullopt;
    const std::string_view text = *unsigned_text;
    float out = 0;
    // std::from_chars ignores the locale: "0,5" stops at the comma on every system and is refused
    // by the end check below.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return out;
}

/// Split at ",", each part trimmed, empty parts dropped.
std::vector<std::string> comma_list(const Params& params, const char* key) {
    std::vector<std::string> out;
    const std::string* value = browse_param(params, key);
    if (!value) return out;
    for (std::string_view part : common::split_trimmed(*value, ",", false))
        out.emplace_back(part);
    return out;
}

// Stricter than browse_text, because a value made only of blanks counts as missing here.
bool non_blank_param(const Params& params, const char* key) {
    const std::string* value = browse_param(params, key);
    return value && !common::trim_unicode(*value).empty();
}

// The words are matched exactly, in lower case. An unknown word gives nothing, which lets the
// caller fall back to the numeric key.
std::optional<float> iucn_shortcut(const Params& params) {
    const std::string* value = browse_param(params, "iucn");
    if (!value) return std::nullopt;
    if (*value == "cr") return 0.9f;
    if (*value == "en") return 0.7f;
    if (*value == "vu" || *value == "threatened") return 0.5f;
    return std::nullopt;
}

// A missing or unknown word sorts by newest, so a misspelt order still gives a list.
collections::BrowseOrder order_of(const std::string* value) {
    using collections::BrowseOrder;
    if (!value) return BrowseOrder::Newest;
    if (*value == "oldest") return BrowseOrder::Oldest;
    if (*value == "rating") return BrowseOrder::Rating;
    if (*value == "rarity") return BrowseOrder::Rarity;
    if (*value == "aesthetic" || *value == "best") return BrowseOrder::Best;
    return BrowseOrder::Newest;
}

} // namespace

collections::BrowseFilter build_browse_filter(const Params& params, float min_conf) {
    // The scope is read first because the species rule below depends on its breeds and text
    // places.
    const CardScope scope = CardScope::from_params(params);
    collections::BrowseFilter filter;

    if (const std::string* groups = browse_param(params, "groups"))
        filter.groups = collections::GearGroupMap::from_json(*groups);
    filter.classes = comma_list(params, "classes");
    filter.ids = comma_list(params, "ids");
    const std::string* threshold = browse_param(params, "threshold");
    // The threshold is kept on request, or when ids and species are both given: "ids=12" with
    // "species=Lynx" sets it without the "threshold" key.
    filter.keep_threshold = (threshold && *threshold == "keep") ||
                            (non_blank_param(params, "ids") && non_blank_param(params, "species"));
    if (const std::string* species = browse_param(params, "species")) {
        const std::string_view name = common::trim_unicode(*species);
        // Only a single name becomes the species condition. A text with "|", or a scope that holds
        // breeds or text places, leaves the field unset here.
        if (!name.empty() && name.find('|') == std::string_view::npos && scope.breeds.empty() &&
            scope.text_places.empty())
            filter.species = species_current::current_name(std::string(name));
    }
    if (const std::string* breed = browse_param(params, "breed")) {
        const std::string_view trimmed = common::trim_unicode(*breed);
        if (!trimmed.empty()) filter.breed = std::string(trimmed);
    }

    filter.session = browse_integer<std::int64_t>(params, "session");
    filter.since_days = browse_integer<std::int64_t>(params, "since_days");
    filter.min_rating = browse_integer<std::int32_t>(params, "min_rating");
    // Unsigned, so "-1" leaves the limit unset, whereas since_days and min_rating are signed and
    // accept a negative number.
    filter.limit = browse_integer<std::uint64_t>(params, "limit");
    filter.iucn_min = iucn_shortcut(params);
    // The shortcut wins over the number: "iucn=en" with "iucn_min=0.2" gives 0.7, while an unknown
    // "iucn" word lets 0.2 through.
    if (!filter.iucn_min) filter.iucn_min = browse_float(params, "iucn_min");
    filter.iucn_max = browse_float(params, "iucn_max");

    filter.color = browse_text(params, "color");
    filter.focus = browse_text(params, "focus");
    filter.country_code = browse_text(params, "country_code");
    filter.country = browse_text(params, "country");
    filter.place = browse_text(params, "place");
    // A month ("2024-02") becomes its first and last day, as in the scope, so that the date cast
    // of the period conditions holds.
    filter.from = normalize_bound(browse_text(params, "from"), false);
    // The flag selects the end of the month here and its start for "from".
    filter.to = normalize_bound(browse_text(params, "to"), true);
    filter.catalog = browse_text(params, "catalog");
    filter.dir = browse_text(params, "dir");
    filter.lens = browse_text(params, "lens");
    filter.camera = browse_text(params, "camera");
    filter.order = order_of(browse_param(params, "order"));
    const std::string* identified = browse_param(params, "identified");
    // A missing key means true, but a present empty one means false. Any text other than "0" and
    // "false" is true, "False" included.
    filter.identified =
        !identified || !(identified->empty() || *identified == "0" || *identified == "false");
    const std::string* animals = browse_param(params, "animals");
    // A missing key is passed as no value and an empty one as empty text, so the parser can tell
    // them apart.
    filter.animals = collections::AnimalsFilter::parse(
        animals ? std::optional<std::string_view>(*animals) : std::nullopt);

    filter.scope_sql = scope.clause();
    auto binds = scope.binds(min_conf);
    // The first bound value is left out: from {a, b, c} the filter receives {b, c}. This relies on
    // binds() returning at least one value. The floor itself travels in min_confidence.
    filter.scope_binds.assign(std::make_move_iterator(binds.begin() + 1),
                              std::make_move_iterator(binds.end()));
    // The clause and its bound values come from the same scope and must be changed together.
    filter.det_sql = scope.det_clause("d");
    filter.det_binds = scope.det_binds();
    // When this is not empty, run_browse also fills the filter's section map before the query.
    filter.fams = scope.fams;
    filter.min_confidence = min_conf;
    return filter;
}

} // namespace server
