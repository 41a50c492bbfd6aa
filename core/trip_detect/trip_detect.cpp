// Trip detection: dates, home cell, away runs, pieces, travel days, then each kept stay.
#include "core/trip_detect/trip_detect.hpp"

#include "core/bursts/bursts.hpp"
#include "core/geo/country_index.hpp"
#include "core/trips/haversine.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace trip_detect {
namespace {

using Point = std::pair<double, double>;

// Points from a photo's own position and points taken from a country text stay apart, because a
// single own point makes representative() ignore all country points of that date.
struct DateFacts {
    std::uint64_t photos = 0;
    std::vector<Point> own;
    std::vector<Point> from_country;
    const std::vector<Point>& representative() const { return own.empty() ? from_country : own; }
};

using Dates = std::map<trips::Ymd, DateFacts>;

// The map is ordered by date, so the steps that loop over it or over the days built from it see
// them in chronological order. away_runs and stops_of depend on that.
Dates gather_dates(const std::vector<Obs>& observations) {
    Dates dates;
    for (const Obs& obs : observations) {
        DateFacts& facts = dates[obs.date];
        // Counted before the point check, so a photo without a usable point still adds to the
        // total that photos_between returns for its date.
        ++facts.photos;
        if (!obs.has_point || !std::isfinite(obs.lat) || !std::isfinite(obs.lon)) continue;
        (obs.from_country ? facts.from_country : facts.own).emplace_back(obs.lat, obs.lon);
    }
    return dates;
}

// The 0.1-degree cell seen on the most dates (the smallest indexes among equals).
std::optional<Point> home_point(const Dates& dates) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::uint64_t> scores;
    for (const auto& [date, facts] : dates) {
        // Each date votes once per cell, so one day with 300 pictures does not outweigh a week of
        // ordinary days. The point (48.86, 2.33) gives 488.6 and 23.3, hence the cell (489, 23),
        // which is read back as (48.9, 2.3).
        std::vector<std::pair<std::int64_t, std::int64_t>> cells;
        for (const Point& p : facts.representative())
            cells.emplace_back(std::llround(p.first * 10.0), std::llround(p.second * 10.0));
        // std::unique drops only neighbouring equals, so the cells are sorted first; a repeat left
        // in would give the date a second vote.
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        for (const auto& cell : cells) ++scores[cell];
    }
    // No date has a point, so there is no home to measure from and suggest returns an empty list.
    if (scores.empty()) return std::nullopt;
    auto best = scores.begin();
    for (auto it = scores.begin(); it != scores.end(); ++it)
        if (it->second > best->second) best = it;
    return Point{static_cast<double>(best->first.first) / 10.0,
                 static_cast<double>(best->first.second) / 10.0};
}

// A date without points gets no Day, so it is neither home nor away: away_runs notices it only as
// a gap in the day numbers.
std::vector<Day> located_days(const Dates& dates, const Point& home, const Config& config) {
    std::vector<Day> days;
    for (const auto& [date, facts] : dates) {
        const std::vector<Point>& points = facts.representative();
        if (points.empty()) continue;
        Day day;
        std::tie(day.lat, day.lon) = median(points);
        day.date = date;
        day.day_number = day_number(date);
        // The comparison is strict: a day exactly away_km from home still counts as home.
        day.away = trips::haversine_km(day.lat, day.lon, home.first, home.second) > config.away_km;
        if (day.away && config.countries != nullptr) {
            geo::GeoResult found = config.countries->lookup(static_cast<float>(day.lat),
                                                            static_cast<float>(day.lon));
            // An empty code leaves the country unset. pieces_of takes unset as different from any
            // code, and countries_of skips such a day.
            if (!found.code.empty()) day.country = std::move(found.code);
        }
        days.push_back(std::move(day));
    }
    return days;
}

using Run = std::vector<const Day*>;

// The runs hold pointers into `days`, so that vector must outlive them and must not be changed
// while they are in use; suggest keeps it as a const local. A home day ends the current run at
// once, whatever the gap.
std::vector<Run> away_runs(const std::vector<Day>& days, const Config& config) {
    std::vector<Run> runs;
    Run current;
    auto close = [&] {
        if (!current.empty()) runs.push_back(std::move(current));
        // A moved-from vector has an unspecified content, so it is cleared before the next run is
        // collected in it.
        current.clear();
    };
    for (const Day& day : days) {
        if (!day.away) {
            close();
            continue;
        }
        // With longest_gap 3, away days 10 and 14 leave 14 - 10 - 1 = 3 days between them and
        // share a run; days 10 and 15 leave 4 and are split.
        if (!current.empty() && day.day_number - current.back()->day_number - 1 > config.longest_gap)
            close();
        current.push_back(&day);
    }
    // Keeps the run that is still open when the days end away from home.
    close();
    return runs;
}

// A cut needs both a hop longer than jump_km and a change of country: 900 km inside one country
// continues the piece, and so does 200 km across a border. Each day is compared with the day just
// before it, not with the start of the piece.
std::vector<Run> pieces_of(const Run& run, const Config& config) {
    std::vector<Run> pieces;
    for (const Day* day : run) {
        if (!pieces.empty()) {
            const Day* last = pieces.back().back();
            const double hop = trips::haversine_km(last->lat, last->lon, day->lat, day->lon);
            if (!(hop > config.jump_km && last->country != day->country)) {
                pieces.back().push_back(day);
                continue;
            }
        }
        pieces.push_back({day});
    }
    return pieces;
}

// The country codes by number of days, first appearance first among equals.
std::vector<std::string> countries_of(const Run& stay) {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    for (const Day* day : stay) {
        if (!day->country) continue;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& entry) { return entry.first == *day->country; });
        if (it == counts.end())
            counts.emplace_back(*day->country, 1);
        else
            ++it->second;
    }
    // The sort must be stable to keep first appearance among equals: the days FR, IT, IT, FR, ES
    // count 2, 2 and 1 and give FR, IT, ES.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (auto& entry : counts)
        out.push_back(std::move(entry.first));
    return out;
}

// Only the latest cluster is tested, so a return to an earlier place opens a new stop. The
// suggestion must already have its final start and end, because the first and last stops take them
// over.
std::vector<StopSuggestion> stops_of(const Run& stay, const Suggestion& suggestion) {
    struct Cluster {
        double lat, lon;
        std::uint64_t members;
        const Day* first;
    };
    constexpr double kStopKm = 60.0;
    std::vector<Cluster> clusters;
    for (const Day* day : stay) {
        if (!clusters.empty()) {
            Cluster& c = clusters.back();
            if (trips::haversine_km(c.lat, c.lon, day->lat, day->lon) <= kStopKm) {
                ++c.members;
                // A running mean, so the member days need not be stored: latitudes 40.0 and 40.3
                // give 40.0 + 0.3 / 2 = 40.15, and the next day is measured from there. The member
                // count is raised first because it is the divisor.
                c.lat += (day->lat - c.lat) / static_cast<double>(c.members);
                c.lon += (day->lon - c.lon) / static_cast<double>(c.members);
                continue;
            }
        }
        clusters.push_back({day->lat, day->lon, 1, day});
    }
    std::vector<StopSuggestion> stops;
    if (clusters.size() < 2) return stops;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        StopSuggestion stop;
        stop.lat = clusters[i].lat;
        stop.lon = clusters[i].lon;
        stop.start = i == 0 ? suggestion.start : clusters[i].first->date;
        // A stop lasts until the day before the next one starts, so days without a point in
        // between belong to the earlier stop. With clusters first seen on days 10 and 14, the
        // first stop ends on day 13.
        stop.end = i + 1 == clusters.size()
                       ? suggestion.end
                       : from_day_number(clusters[i + 1].first->day_number - 1);
        stops.push_back(stop);
    }
    return stops;
}

// Countries, point, radius and stops of a kept stay, from its own days.
void describe(const Run& stay, Suggestion& suggestion) {
    suggestion.countries = countries_of(stay);
    // When no day has a country this stays empty, and since two empty optionals compare equal,
    // every day of the stay then supplies a point.
    std::optional<std::string> main;
    if (!suggestion.countries.empty()) main = suggestion.countries.front();
    std::vector<Point> points;
    for (const Day* day : stay)
        if (day->country == main) points.emplace_back(day->lat, day->lon);
    if (points.empty()) points.emplace_back(stay.front()->lat, stay.front()->lon);
    std::tie(suggestion.lat, suggestion.lon) = median(points);
    // The radius starts at 10 km, so a stay spent in one spot still covers an area.
    double radius = 10.0;
    for (const Point& p : points)
        radius = std::max(radius,
                          trips::haversine_km(suggestion.lat, suggestion.lon, p.first, p.second));
    suggestion.radius_km = std::round(radius);
    suggestion.stops = stops_of(stay, suggestion);
}

std::uint64_t photos_between(const std::map<std::int64_t, std::uint64_t>& counts,
                             std::int64_t first, std::int64_t last) {
    std::uint64_t total = 0;
    // Both ends count; when `first` lies after `last` the loop does not run and the total is 0.
    for (auto it = counts.lower_bound(first); it != counts.end() && it->first <= last; ++it)
        total += it->second;
    return total;
}

} // namespace

std::int64_t day_number(const trips::Ymd& date) {
    return bursts::days_from_civil(date.year, date.month, date.day);
}

trips::Ymd from_day_number(std::int64_t n) {
    const bursts::CivilDate date = bursts::civil_from_days(n);
    trips::Ymd out;
    out.year = static_cast<std::int32_t>(date.year);
    out.month = date.month;
    out.day = date.day;
    return out;
}

std::pair<double, double> median(std::vector<std::pair<double, double>> points) {
    if (points.empty()) return {0.0, 0.0};
    std::vector<double> lats, lons;
    for (const auto& [lat, lon] : points) {
        lats.push_back(lat);
        lons.push_back(lon);
    }
    std::sort(lats.begin(), lats.end());
    std::sort(lons.begin(), lons.end());
    // The two coordinates may come from different points: (1, 9), (2, 7) and (3, 8) give (2, 8),
    // which is none of them.
    return {lats[lats.size() / 2], lons[lons.size() / 2]};
}

double covered_share(const Span& a, const Span& b) {
    const std::int64_t a_start = day_number(a.start), a_end = day_number(a.end);
    const std::int64_t b_start = day_number(b.start), b_end = day_number(b.end);
    // A span that ends before it starts is counted as one day, which keeps the divisor at 1 or
    // more.
    const std::int64_t length = std::max<std::int64_t>(a_end - a_start, 0) + 1;
    // For 1 to 10 July against 8 to 20 July this is 10 - 8 + 1 = 3 days, a share of 0.3. Spans
    // that lie apart give zero or less, which becomes 0.
    const std::int64_t covered =
        std::max<std::int64_t>(std::min(a_end, b_end) - std::max(a_start, b_start) + 1, 0);
    return static_cast<double>(covered) / static_cast<double>(length);
}

std::vector<Suggestion> without_known(std::vector<Suggestion> suggestions,
                                      const std::vector<Span>& known) {
    std::erase_if(suggestions, [&](const Suggestion& s) {
        const Span span{s.start, s.end};
        return std::any_of(known.begin(), known.end(), [&](const Span& k) {
            // Both directions are needed: a known 2-day trip inside a 10-day suggestion covers
            // only 0.2 of it, yet is itself covered fully, so the suggestion goes.
            return covered_share(span, k) >= 0.5 || covered_share(k, span) >= 0.5;
        });
    });
    return suggestions;
}

std::vector<Suggestion> suggest(const std::vector<Obs>& observations, const Config& config) {
    const Dates dates = gather_dates(observations);
    const std::optional<Point> home = home_point(dates);
    if (!home) return {};
    std::map<std::int64_t, std::uint64_t> photos_by_day;
    for (const auto& [date, facts] : dates)
        photos_by_day[day_number(date)] += facts.photos;
    const std::vector<Day> days = located_days(dates, *home, config);

    std::vector<Suggestion> out;
    for (const Run& run : away_runs(days, config)) {
        const std::vector<Run> pieces = pieces_of(run, config);
        // Each travel day (a single-day piece) goes to the next stay, else the last one.
        std::vector<std::size_t> stays;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].size() > 1) stays.push_back(i);
        // A run made only of single-day pieces has no stay to attach them to and gives no
        // suggestion.
        if (stays.empty()) continue;
        std::map<std::size_t, std::vector<const Day*>> travel;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].size() > 1) continue;
            // The stays are in ascending order, so the first index above i is the nearest later
            // stay. Piece sizes 1, 3, 1, 2, 1 give the stays 1 and 3: piece 0 goes to 1, piece 2
            // to 3, and piece 4, with no stay after it, also to 3.
            auto next = std::find_if(stays.begin(), stays.end(), [&](std::size_t s) { return s > i; });
            travel[next != stays.end() ? *next : stays.back()].push_back(pieces[i].front());
        }
        for (std::size_t index : stays) {
            const Run& stay = pieces[index];
            Suggestion suggestion;
            suggestion.start = stay.front()->date;
            suggestion.end = stay.back()->date;
            const std::vector<const Day*>& attached = travel[index];
            suggestion.flight_days = attached.size();
            // The travel days are counted in either case, but they move the dates only when
            // flights are on.
            if (config.flights)
                for (const Day* day : attached) {
                    if (day->date < suggestion.start) suggestion.start = day->date;
                    if (day->date > suggestion.end) suggestion.end = day->date;
                }
            // Taken after the travel days may have moved the dates, so the length and photo limits
            // apply to the widened period.
            const std::int64_t first = day_number(suggestion.start);
            const std::int64_t last = day_number(suggestion.end);
            suggestion.photos = photos_between(photos_by_day, first, last);
            if (last - first + 1 < config.fewest_days || suggestion.photos < config.fewest_photos)
                continue;
            describe(stay, suggestion);
            out.push_back(std::move(suggestion));
        }
    }
    return out;
}

} // namespace trip_detect
