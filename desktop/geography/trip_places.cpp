// Trip place resolution against the server's indexes.
#include "desktop/geography/trip_places.hpp"

#include "core/common/text.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/place_label.hpp"
#include "core/trips/resolve_place.hpp"
#include "desktop/server/app_state.hpp"

namespace server {

// Connects trip places to the indexes the server holds: the country index from the app state and
// the bundled city index. One function resolves a place strictly, the next one lets an entirely
// absent place through as a success, and the last goes the other way, from a point to a label.
// Without an app or a country index, resolving ends in unknown_place before any lookup.
std::expected<::trips::ResolvedPlace, ::trips::TripError>
resolve_trip_place(const ServerState& state, std::string_view text, std::optional<double> lat,
        std::optional<double> lon, std::optional<double> radius_km) {
    const AppState* app = state.app();
    const geo::GeoIndex* countries = app != nullptr ? app->geo_index.get() : nullptr;
    if (countries == nullptr) return std::unexpected(::trips::TripError::unknown_place);
    return ::trips::resolve_place(text, lat, lon, radius_km, *countries, geo::CityIndex::bundled());
}

// The result has two levels: an error is a refused place, while a value holding an empty optional
// means that no place was given.
std::expected<std::optional<::trips::ResolvedPlace>, ::trips::TripError>
optional_place(const ServerState& state, std::string_view text, std::optional<double> lat,
               std::optional<double> lon, std::optional<double> radius_km) {
    // Either coordinate alone is enough to go on to the resolver: blank text with a radius of 5
    // gives no place, but blank text with just a lat is passed on for the resolver to judge.
    if (common::trim_unicode(text).empty() && !lat && !lon)
        return std::optional<::trips::ResolvedPlace>{};
    auto place = resolve_trip_place(state, text, lat, lon, radius_km);
    if (!place) return std::unexpected(place.error());
    return std::optional<::trips::ResolvedPlace>{std::move(*place)};
}

std::optional<std::string> place_label(const geo::GeoIndex& countries, double lat, double lon) {
    // The country lookup takes floats, while the city search below gets the point in full double
    // precision.
    const geo::GeoResult found = countries.lookup(static_cast<float>(lat), static_cast<float>(lon));
    std::optional<std::string_view> code;
    // An empty code is turned into an absent one, so the label does not end in a bare comma. The
    // code is a view, so found has to live until the label is built.
    if (!found.code.empty()) code = found.code;
    return geo::city_label(geo::CityIndex::bundled(), lat, lon, code);
}

} // namespace server
