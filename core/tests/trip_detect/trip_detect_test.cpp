// Trip suggestions from observations: home, away runs and their gaps, cuts at jumps between
// countries, travel days, the photo and day floors, stops, and known spans.
#include "core/trip_detect/trip_detect.hpp"

#include "core/geo/country_index.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace trip_detect_test {

using trip_detect::Obs;
using trip_detect::Span;
using trip_detect::Suggestion;

// Feeds made-up photo days to the trip detector and compares what it suggests, written out as
// text, with an expected string. Visits expand into observations behind a fixed block of January
// days in Paris, the detector groups them, and the suggestions are flattened to one line. Date
// arithmetic, the median and the filter for known spans are also called directly. The country
// index is loaded once, on first use, and lent by reference; a failed load is reported as a test
// failure and leaves an index built from nothing, so the reference stays valid.
const geo::GeoIndex& countries() {
    static const geo::GeoIndex index = [] {
        auto loaded = geo::load_bundled();
        EXPECT_TRUE(loaded) << loaded.error().message;
        return loaded ? std::move(*loaded) : geo::GeoIndex({});
    }();
    return index;
}

// The parse result is dereferenced unchecked, so callers must pass a valid ISO date.
trips::Ymd day(const char* iso) {
    return *trips::Ymd::parse_iso(iso);
}

// Degrees, with south and west negative.
struct Place {
    double lat, lon;
};
// Home in these tests: no home is passed to the detector, so it has to come from the January days
// that observations() adds here.
constexpr Place kParis{48.85, 2.35};
constexpr Place kMadrid{40.42, -3.70};
// Roughly 70 km from Madrid: the same country, yet far enough to form a stop of its own.
constexpr Place kToledo{39.86, -4.02};
constexpr Place kBarcelona{41.39, 2.17};
// More than 800 km from Barcelona, which makes a long jump that crosses no border.
constexpr Place kSeville{37.39, -5.98};
constexpr Place kDubai{25.20, 55.27};
constexpr Place kTokyo{35.68, 139.69};

// Photos of one date at one place. Two visits may share a date, which is how an unlocated photo
// joins a located day.
struct Visit {
    const char* date;
    std::optional<Place> place; ///< none: photos without a location
    // Two visits with the default count give ten photos, just enough for a suggestion; the case
    // with nine gives none.
    int photos = 5;
};

// Ten days at home in January, then the visits.
std::vector<Obs> observations(const std::vector<Visit>& visits) {
    std::vector<Obs> out;
    // One photo a day, in January, so that these days never touch the visits in March.
    for (int d = 1; d <= 10; ++d)
        out.push_back({true, kParis.lat, kParis.lon, *trips::Ymd::make(2025, 1, d), false});
    for (const Visit& v : visits)
        for (int i = 0; i < v.photos; ++i) {
            Obs obs;
            obs.date = day(v.date);
            // Without a place only the date is set. Such a photo still counts: 4 + 5 located and 1
            // unlocated give p10.
            if (v.place) {
                obs.has_point = true;
                obs.lat = v.place->lat;
                obs.lon = v.place->lon;
            }
            out.push_back(obs);
        }
    return out;
}

// Writes each suggestion as dates, country codes, travel days (f), photos (p) and then the stops,
// as in "[2025-03-03..2025-03-05 JP f1 p15]". No suggestions give the empty string.
std::string summary(const std::vector<Suggestion>& found) {
    std::string out;
    for (const Suggestion& s : found) {
        std::string codes;
        for (const std::string& c : s.countries)
            codes += (codes.empty() ? "" : ",") + c;
        out += fmt::format("[{}..{} {} f{} p{}", s.start.iso(), s.end.iso(), codes, s.flight_days,
                           s.photos);
        for (const auto& stop : s.stops)
            out += fmt::format(" {}..{}", stop.start.iso(), stop.end.iso());
        out += "]";
    }
    return out;
}

TEST(TripDetect, DayNumbersMediansAndShares) {
    EXPECT_EQ(trip_detect::day_number(day("1970-01-01")), 0);
    EXPECT_EQ(trip_detect::day_number(day("1969-12-31")), -1);
    // 10957 days lead to 2000-01-01, then 31 for January and 29 for February: 11017. The count is
    // right only if 2000 is a leap year.
    EXPECT_EQ(trip_detect::day_number(day("2000-03-01")), 11017);
    // Round trip through both conversions, from the 1880s to the 2070s, so negative day numbers
    // are covered too.
    for (std::int64_t n = -30000; n <= 40000; n += 7)
        EXPECT_EQ(trip_detect::day_number(trip_detect::from_day_number(n)), n) << n;
    EXPECT_EQ(trip_detect::from_day_number(11016).iso(), "2000-02-29");

    // Each coordinate is sorted on its own and the upper of two middle values is taken, so the
    // result (3, 20) is neither of the input points.
    const auto [lat, lon] = trip_detect::median({{1.0, 20.0}, {3.0, 10.0}});
    EXPECT_EQ(lat, 3.0);
    EXPECT_EQ(lon, 20.0);

    struct Case {
        const char *a0, *a1, *b0, *b1;
        double share;
    };
    // The share is that of the first span's days, both ends included: 1 to 4 March is four days, 3
    // and 4 March are shared, so 2 / 4 = 0.5.
    const Case cases[] = {
        {"2025-03-01", "2025-03-04", "2025-03-03", "2025-03-10", 0.5},
        {"2025-03-01", "2025-03-04", "2025-03-05", "2025-03-10", 0.0},
        {"2025-03-01", "2025-03-01", "2025-02-01", "2025-03-31", 1.0},
        {"2025-03-04", "2025-03-01", "2025-03-01", "2025-03-10", 0.0}, // end before start
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(
            trip_detect::covered_share({day(c.a0), day(c.a1)}, {day(c.b0), day(c.b1)}), c.share)
            << c.a0 << " " << c.b0;
}

TEST(TripDetect, SuggestionsOfVisits) {
    struct Case {
        const char* name;
        std::vector<Visit> visits;
        bool flights;
        std::string expected;
    };
    // From 1 to 5 March three days are empty and the run holds; from 2 to 7 March four are empty
    // and it splits. The second point of "only home" lies over 60 km from Paris and still counts
    // as home. The day in Dubai is counted as f1 either way, but only with flights on does it move
    // the start to 3 March and add its five photos.
    const Case cases[] = {
        {"only home", {{"2025-03-01", kParis}, {"2025-03-02", Place{49.3, 2.9}}}, false, ""},
        {"three empty days bridge",
         {{"2025-03-01", kMadrid}, {"2025-03-05", kMadrid}},
         false,
         "[2025-03-01..2025-03-05 ES f0 p10]"},
        {"four empty days split",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}, {"2025-03-07", kMadrid},
          {"2025-03-08", kMadrid}},
         false,
         "[2025-03-01..2025-03-02 ES f0 p10][2025-03-07..2025-03-08 ES f0 p10]"},
        {"a home day splits",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}, {"2025-03-03", kParis},
          {"2025-03-04", kMadrid}, {"2025-03-05", kMadrid}},
         false,
         "[2025-03-01..2025-03-02 ES f0 p10][2025-03-04..2025-03-05 ES f0 p10]"},
        {"Spain then Japan",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}, {"2025-03-03", kTokyo},
          {"2025-03-04", kTokyo}},
         false,
         "[2025-03-01..2025-03-02 ES f0 p10][2025-03-03..2025-03-04 JP f0 p10]"},
        {"a long jump inside one country",
         {{"2025-03-01", kBarcelona}, {"2025-03-02", kSeville}},
         false,
         "[2025-03-01..2025-03-02 ES f0 p10 2025-03-01..2025-03-01 2025-03-02..2025-03-02]"},
        {"a travel day, flights off",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}, {"2025-03-03", kDubai},
          {"2025-03-04", kTokyo}, {"2025-03-05", kTokyo}},
         false,
         "[2025-03-01..2025-03-02 ES f0 p10][2025-03-04..2025-03-05 JP f1 p10]"},
        {"a travel day, flights on",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}, {"2025-03-03", kDubai},
          {"2025-03-04", kTokyo}, {"2025-03-05", kTokyo}},
         true,
         "[2025-03-01..2025-03-02 ES f0 p10][2025-03-03..2025-03-05 JP f1 p15]"},
        {"single days only",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kDubai}, {"2025-03-03", kTokyo}},
         false,
         ""},
        {"nine photos", {{"2025-03-01", kMadrid, 4}, {"2025-03-02", kMadrid, 5}}, false, ""},
        {"ten photos with one unlocated",
         {{"2025-03-01", kMadrid, 4}, {"2025-03-02", kMadrid, 5}, {"2025-03-02", std::nullopt, 1}},
         false,
         "[2025-03-01..2025-03-02 ES f0 p10]"},
        {"two areas, two stops",
         {{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}, {"2025-03-03", kToledo},
          {"2025-03-04", kToledo}},
         false,
         "[2025-03-01..2025-03-04 ES f0 p20 2025-03-01..2025-03-02 2025-03-03..2025-03-04]"},
    };
    for (const Case& c : cases) {
        trip_detect::Config config;
        config.flights = c.flights;
        // The config holds a plain pointer; the static index outlives each run.
        config.countries = &countries();
        EXPECT_EQ(summary(trip_detect::suggest(observations(c.visits), config)), c.expected)
            << c.name;
    }
}

TEST(TripDetect, PointRadiusAndCountryPoints) {
    trip_detect::Config config;
    config.countries = &countries();
    std::vector<Obs> obs = observations({{"2025-03-01", kMadrid}, {"2025-03-02", kMadrid}});
    auto found = trip_detect::suggest(obs, config);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found[0].lat, kMadrid.lat);
    // All located photos share one point, so there is no spread and the radius stays at 10 km.
    EXPECT_DOUBLE_EQ(found[0].radius_km, 10.0);
    EXPECT_TRUE(found[0].stops.empty());

    // Without a country index the days have no country: no codes, a point over all days.
    config.countries = nullptr;
    // Five photos at each place tie the median, and the upper value wins in both coordinates:
    // 41.39 over 37.39 and 2.17 over -5.98, which is Barcelona itself.
    found = trip_detect::suggest(
        observations({{"2025-03-01", kBarcelona}, {"2025-03-02", kSeville}}), config);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].countries.empty());
    EXPECT_DOUBLE_EQ(found[0].lat, kBarcelona.lat); // the upper of two
    EXPECT_EQ(found[0].radius_km, std::round(found[0].radius_km));
    EXPECT_GT(found[0].radius_km, 400.0);

    // A date with only country points is located by them.
    std::vector<Obs> texts = observations({});
    // The last field marks a country point. Five on each of two dates reach the ten photos needed.
    for (const char* date : {"2025-03-01", "2025-03-02"})
        for (int i = 0; i < 5; ++i)
            texts.push_back({true, kTokyo.lat, kTokyo.lon, day(date), true});
    // The index was taken away above and has to be back, or no code JP could appear.
    config.countries = &countries();
    EXPECT_EQ(summary(trip_detect::suggest(texts, config)), "[2025-03-01..2025-03-02 JP f0 p10]");
}

TEST(TripDetect, KnownSpansRemoveCoveredSuggestions) {
    // Only the dates are set, as the filter is tried here on spans alone.
    Suggestion four;
    four.start = day("2025-03-01");
    four.end = day("2025-03-04");
    struct Case {
        const char *start, *end;
        bool kept;
    };
    // A suggestion goes when the shared days make up at least half of either span. One shared day
    // is 1/4 and 1/7 in the second case, so it stays; in the third it is 1/2 of the known span, so
    // it goes.
    const Case cases[] = {
        {"2025-03-03", "2025-03-06", false}, // covers 2 of 4
        {"2025-03-04", "2025-03-10", true},  // covers 1 of 4, and 1 of its 7
        {"2025-03-04", "2025-03-05", false}, // the suggestion covers half of it
        {"2025-03-01", "2025-03-04", false}, // the same span
    };
    for (const Case& c : cases)
        EXPECT_EQ(trip_detect::without_known({four}, {Span{day(c.start), day(c.end)}}).size(),
                  c.kept ? 1u : 0u)
            << c.start << " " << c.end;
}

} // namespace trip_detect_test
