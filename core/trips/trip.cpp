// Codes and JSON forms of the shared trip records.
#include "core/trips/trip.hpp"

#include <nlohmann/json.hpp>

namespace trips {
namespace {

// Turns trip records into what the page receives: enum values become fixed words, and records
// become JSON objects in which an absent optional is written as null rather than left out. Both
// JSON builders pass their optional fields through one helper, and the place form takes its
// precision word from the same function that other callers can use, so text and JSON agree.
// Nothing here keeps state or reads the database.
template <class T> nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

std::string_view error_code(TripError error) {
    switch (error) {
    case TripError::too_few_columns:
        return "too_few_columns";
    case TripError::bad_start:
        return "bad_start";
    case TripError::bad_end:
        return "bad_end";
    case TripError::end_before_start:
        return "end_before_start";
    case TripError::missing_place:
        return "missing_place";
    case TripError::bad_coordinates:
        return "bad_coordinates";
    case TripError::bad_radius:
        return "bad_radius";
    case TripError::unknown_place:
        return "unknown_place";
    case TripError::unknown_trip:
        return "unknown_trip";
    case TripError::stage_outside_trip:
        return "stage_outside_trip";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer. The switch
    // has no default label, so a compiler can warn when a new enumerator gets no case.
    return "unknown_place";
}

std::string_view precision_text(Precision precision) {
    switch (precision) {
    case Precision::point:
        return "point";
    case Precision::city:
        return "city";
    case Precision::country:
        return "country";
    }
    return "point";
}

std::int64_t default_accuracy_m(Precision precision) {
    return precision == Precision::country ? 500'000 : 25'000;
}

// nlohmann::json keeps its members sorted by key bytes, which is the order the page expects.
nlohmann::json trip_json(const Trip& trip) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = trip.id;
    out["start"] = trip.start;
    out["end"] = trip.end;
    out["name"] = or_null(trip.name);
    out["place"] = or_null(trip.place);
    out["lat"] = or_null(trip.lat);
    out["lon"] = or_null(trip.lon);
    out["accuracyM"] = or_null(trip.accuracy_m);
    out["country"] = or_null(trip.country);
    out["countryCode"] = or_null(trip.country_code);
    out["placed"] = trip.placed;
    // The id list becomes a JSON array, and stays an array ([] and not null) when no other trip
    // overlaps.
    out["overlaps"] = trip.overlaps;
    out["parentId"] = or_null(trip.parent_id);
    return out;
}

nlohmann::json resolved_place_json(const ResolvedPlace& place) {
    nlohmann::json out = nlohmann::json::object();
    out["place"] = place.place;
    out["lat"] = place.lat;
    out["lon"] = place.lon;
    out["accuracyM"] = place.accuracy_m;
    out["country"] = or_null(place.country);
    out["countryCode"] = or_null(place.country_code);
    out["precision"] = precision_text(place.precision);
    return out;
}

} // namespace trips
