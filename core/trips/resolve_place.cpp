// Place resolution of trips: radius, point, country, then city with or without its country.
#include "core/trips/resolve_place.hpp"
#include "core/geo/mappable.hpp"

#include "core/common/text.hpp"
#include "core/country_names/country_names.hpp"

#include <fmt/format.h>

#include <cmath>

namespace trips {
namespace {

// Turns typed text or a point into a ResolvedPlace from the two indexes passed in. resolve_place
// checks the radius first, then takes the point if one is given, and only otherwise hands the
// trimmed text to resolve_text, which tries country, then city with country, then city alone. The
// result builders leave the accuracy at 0; resolve_place fills it in last, once the precision is
// known.
constexpr double MAX_RADIUS_KM = 20000.0;

bool upper_code(std::string_view text) {
    return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// The city and country parts of "city (country)" or "city, country"; nothing without either.
struct Split {
    // Both are views, so the text that was split must outlive them.
    std::string_view city;
    std::string_view country;
};

std::optional<Split> split_city_country(std::string_view text) {
    if (text.ends_with(')')) {
        const auto open = text.rfind('(');
        // For "Nice (France)" the size is 13 and open is 5, so the country part takes 13 - 5 - 2 =
        // 6 characters, without either bracket. A ")" with no "(" falls through to the comma form.
        if (open != std::string_view::npos)
            return Split{common::trim_unicode(text.substr(0, open)),
                         common::trim_unicode(text.substr(open + 1, text.size() - open - 2))};
    }
    // The last comma splits, so "Paris, Texas, US" gives city "Paris, Texas" and country "US".
    const auto comma = text.rfind(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return Split{common::trim_unicode(text.substr(0, comma)),
                 common::trim_unicode(text.substr(comma + 1))};
}

ResolvedPlace city_result(const geo::City& city, std::string_view text,
                          const geo::GeoIndex& countries) {
    // The country is looked up at the city's coordinates, not taken from the typed text, which is
    // kept only as the place name.
    const geo::GeoResult found =
        countries.lookup(static_cast<float>(city.lat), static_cast<float>(city.lon));
    geo::PointPlace at = geo::label_and_country_for_point(found, std::nullopt);
    return ResolvedPlace{std::string(text),     city.lat,           city.lon,       0,
                         std::move(at.country), std::move(at.code), Precision::city};
}

ResolvedPlace country_result(const geo::CountryPoint& country, std::string place) {
    return ResolvedPlace{std::move(place), country.lat,  country.lon,       0,
                         country.name,     country.code, Precision::country};
}

std::expected<ResolvedPlace, TripError>
resolve_text(std::string_view text, const geo::GeoIndex& countries, const geo::CityIndex& cities) {
    if (text.empty()) return std::unexpected(TripError::missing_place);
    // Countries come first, so a name shared by a country and a city resolves to the country.
    if (auto country = country_by_text(text, countries))
        return country_result(*country, country->name);
    if (auto split = split_city_country(text)) {
        if (auto country = country_by_text(split->country, countries)) {
            if (auto city = cities.find_by_name(split->city, country->code))
                return city_result(*city, text, countries);
            // A known country with an unknown city still resolves, at country precision but under
            // the full typed text.
            return country_result(*country, std::string(text));
        }
    }
    if (auto city = cities.find_by_name(text)) return city_result(*city, text, countries);
    return std::unexpected(TripError::unknown_place);
}

} // namespace

std::optional<geo::CountryPoint> country_by_text(std::string_view text,
                                                 const geo::GeoIndex& index) {
    text = common::trim_unicode(text);
    if (auto named = country_names::resolve_name(text))
        if (auto country = index.resolve_country(named->second)) return country;
    // Reached also when a name was found but the index lacks its country. Only capitals count as a
    // code here.
    if (upper_code(text)) return index.resolve_country(text);
    return std::nullopt;
}

std::expected<ResolvedPlace, TripError>
resolve_place(std::string_view text, std::optional<double> lat, std::optional<double> lon,
              std::optional<double> radius_km, const geo::GeoIndex& countries,
              const geo::CityIndex& cities) {
    text = common::trim_unicode(text);
    std::optional<std::int64_t> accuracy_m;
    if (radius_km) {
        // The finite test is needed because NaN would pass both comparisons.
        if (!std::isfinite(*radius_km) || *radius_km <= 0.0 || *radius_km > MAX_RADIUS_KM)
            return std::unexpected(TripError::bad_radius);
        accuracy_m = std::llround(*radius_km * 1000.0);
    }
    std::expected<ResolvedPlace, TripError> resolved;
    if (lat) {
        // Short-circuiting keeps *lon from being read when only the latitude was given.
        if (!lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90.0 ||
            std::fabs(*lon) > 180.0 || geo::no_position(*lat, *lon))
            return std::unexpected(TripError::bad_coordinates);
        const geo::GeoResult found =
            countries.lookup(static_cast<float>(*lat), static_cast<float>(*lon));
        geo::PointPlace at = geo::label_and_country_for_point(found, text);
        // Without a label the place is named by its coordinates to four decimals, such as
        // "48.8566, 2.3522".
        std::string place =
            at.label ? std::move(*at.label) : fmt::format("{:.4f}, {:.4f}", *lat, *lon);
        resolved = ResolvedPlace{
            std::move(place), *lat, *lon, 0, std::move(at.country), std::move(at.code),
            Precision::point};
    } else if (lon) {
        return std::unexpected(TripError::bad_coordinates);
    } else {
        resolved = resolve_text(text, countries, cities);
        if (!resolved) return resolved;
    }
    // A given radius wins, so 12.5 km is stored as 12500 m whatever the precision; otherwise the
    // precision sets the default. Failed text look-ups have returned by now, so the value can be
    // dereferenced.
    resolved->accuracy_m = accuracy_m.value_or(default_accuracy_m(resolved->precision));
    return resolved;
}

} // namespace trips
