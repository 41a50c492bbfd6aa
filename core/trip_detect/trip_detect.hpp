// Trips the user has not entered yet: the home area of the photos without a trip, the runs of
// days spent away from it, cut at long jumps between countries, offered as suggested trips.
#pragma once

#include "core/trips/ymd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace geo {
class GeoIndex;
} // namespace geo

namespace trip_detect {

/// The detection settings of one request; only `flights` comes from the request.
struct Config {
    double away_km = 100.0;        ///< a day further than this from home is away
    std::int64_t longest_gap = 3;  ///< calendar days allowed between two away days of a run
    double jump_km = 600.0;        ///< a longer hop into another country cuts a run
    std::int64_t fewest_days = 2;  ///< calendar days of a suggestion, both ends included
    std::uint64_t fewest_photos = 10;
    bool flights = false;          ///< travel days move the dates of their suggestion
    const geo::GeoIndex* countries = nullptr; ///< country codes of away days; none without
};

/// One photo: its date and, when known, its point (`from_country`: the point of its country
/// text rather than its own position).
struct Obs {
    bool has_point = false;
    double lat = 0;
    double lon = 0;
    trips::Ymd date;
    bool from_country = false;
};

/// One located date: its median point and, for an away day, its country code.
struct Day {
    std::optional<std::string> country;
    std::int64_t day_number = 0;
    double lat = 0;
    double lon = 0;
    trips::Ymd date;
    bool away = false;
};

struct StopSuggestion {
    double lat = 0;
    double lon = 0;
    trips::Ymd start;
    trips::Ymd end;
};

struct Suggestion {
    std::vector<std::string> countries; ///< the country with the most days first
    std::vector<StopSuggestion> stops;  ///< empty for a single stop
    std::uint64_t photos = 0;           ///< photos without a trip from start to end
    double lat = 0;
    double lon = 0;
    double radius_km = 0; ///< a whole number of km
    std::uint64_t flight_days = 0;
    trips::Ymd start;
    trips::Ymd end;
};

/// A period already known: an existing trip or a dismissed suggestion.
struct Span {
    trips::Ymd start;
    trips::Ymd end;
};

/// Days since 1970-01-01 (proleptic Gregorian; earlier dates are negative). Never fails.
std::int64_t day_number(const trips::Ymd& date);
/// The date of day `n`, the exact inverse of `day_number`. Never fails.
trips::Ymd from_day_number(std::int64_t n);

/// The median latitude and the median longitude, each on its own (index n / 2 of the sorted
/// values, so the upper middle for an even count). (0, 0) for an empty list.
std::pair<double, double> median(std::vector<std::pair<double, double>> points);

/// The share of the days of `a` that `b` covers, 0 to 1. Never fails.
double covered_share(const Span& a, const Span& b);

/// The suggestions no known span removes (one covering half of it, or half covered by it), in
/// their order. Never fails.
std::vector<Suggestion> without_known(std::vector<Suggestion> suggestions,
                                      const std::vector<Span>& known);

/// The suggested trips of the observations, chronological by run and piece, before known spans
/// are taken out. Never fails.
std::vector<Suggestion> suggest(const std::vector<Obs>& observations, const Config& config);

} // namespace trip_detect
