// Trip tracks: the fold of points into stops, and which photos and places make the points.
#include "core/trips/track.hpp"

#include "core/tests/trips/trips_fixture.hpp"
#include "core/trips/trip_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace track_test {

using trips::TrackPoint;

// A degree of latitude is 111.195 km on the mean sphere.
constexpr double kKmPerDegree = 111.19508;

// Puts a point lat_km north of latitude 10 on the meridian 20, so the distance between two points
// is just the difference of their lat_km values. For example, 15 km gives latitude 10 + 15 /
// 111.19508, about 10.1349.
TrackPoint at(const char* id, const char* time, double lat_km,
              std::optional<std::string> country = std::nullopt) {
    return {id, time, std::move(country), 10.0 + lat_km / kKmPerDegree, 20.0};
}

// Writes each stop as its photo ids, its count and a flight mark, so two stops read "[a 1][c 1
// flight]". The count is printed beside the ids so that a disagreement between the two shows up.
std::string stops_text(const trips::Track& track) {
    std::string out;
    for (const trips::Stop& s : track.stops) {
        std::string ids;
        for (const std::string& id : s.photos)
            ids += id;
        out += fmt::format("[{} {}{}]", ids, s.count, s.flight ? " flight" : "");
    }
    return out;
}

TEST(TripTrack, PointsFoldIntoStops) {
    struct Case {
        const char* name;
        std::vector<TrackPoint> points;
        std::string stops;
    };
    // In the second case a and b have their mean at 7.5 km. Point c at 32.5 km is 17.5 km from b
    // but 25 km from that mean, and it opens a new stop, so distance is measured from the mean and
    // not from the last point. A gap of 700 km within a day marks a flight, while 100 km does not.
    // Going back to A gives a third stop instead of reopening the first.
    const Case cases[] = {
        {"15 km apart", {at("a", "2025-01-01 10:00:00", 0), at("b", "2025-01-01 11:00:00", 15)}, "[ab 2]"},
        {"25 km from the mean",
         {at("a", "2025-01-01 10:00:00", 0), at("b", "2025-01-01 11:00:00", 15),
          at("c", "2025-01-01 12:00:00", 7.5 + 25)},
         "[ab 2][c 1]"},
        {"700 km away",
         {at("a", "2025-01-01 10:00:00", 0), at("c", "2025-01-02 10:00:00", 700)},
         "[a 1][c 1 flight]"},
        {"unsorted, equal times by id",
         {at("b", "2025-01-01 10:00:00", 0), at("z", "2025-01-03 10:00:00", 100),
          at("a", "2025-01-01 10:00:00", 1)},
         "[ab 2][z 1]"},
        {"A to B to A",
         {at("a", "2025-01-01 10:00:00", 0, "FR"), at("b", "2025-01-02 10:00:00", 100, "DE"),
          at("c", "2025-01-03 10:00:00", 0, "FR")},
         "[a 1][b 1][c 1]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stops_text(trips::build_track(c.points)), c.stops) << c.name;

    // Points at 0 and 15 km average to 7.5 km. Distance is counted between stops, so a track with
    // a single stop has 0 km even though its points lie apart.
    const trips::Track one = trips::build_track(cases[0].points);
    EXPECT_NEAR(one.stops[0].lat, 10.0 + 7.5 / kKmPerDegree, 1e-9);
    EXPECT_EQ(one.km, 0.0);
    const trips::Track back = trips::build_track(cases[4].points);
    // Countries are listed once, in the order of the first visit: FR, DE, FR gives FR, DE. The way
    // there and back adds up to 100 + 100 km.
    EXPECT_EQ(back.countries, (std::vector<std::string>{"FR", "DE"}));
    EXPECT_NEAR(back.km, 200.0, 0.5);
    EXPECT_TRUE(trips::build_track({}).stops.empty());
}

struct Bed {
    trips_fixture::Store store;

    // track_points takes a whole Trip, so the row is fetched through the list by its id. An
    // unknown id is recorded as a failure and gives a default Trip.
    trips::Trip trip(std::int64_t id) {
        auto listed = trips::list(store.db.conn);
        EXPECT_TRUE(listed);
        for (const trips::Trip& t : *listed)
            if (t.id == id) return t;
        ADD_FAILURE() << "no trip " << id;
        return {};
    }
    // Uses the same north-south scale as at(). Without a trip the photo is free: its trip_id is
    // empty and it can match a trip by date and place.
    void photo(const char* id, const char* time, double lat_km, std::optional<std::int64_t> trip = {},
               const char* catalog = "main") {
        store.photo({{"lr_id", id},
                     {"captured_at", time},
                     {"lat", 10.0 + lat_km / kKmPerDegree},
                     {"lon", 20.0},
                     {"trip_id", trip},
                     {"catalog", catalog}});
    }
    // Joins the ids with spaces in the order returned, so a comparison checks both which points
    // were chosen and how they are sorted.
    std::string points(std::int64_t id, std::optional<std::string> catalog = {}) {
        auto got = trips::track_points(store.db.conn, trip(id), catalog, nullptr);
        EXPECT_TRUE(got) << got.error().message;
        std::string out;
        for (const TrackPoint& p : *got)
            out += (out.empty() ? "" : " ") + p.lr_id;
        return out;
    }
};

TEST(TripTrack, PointsOfPhotosAnchorsAndPlaces) {
    Bed bed;
    // A trip with a place and no photo: its own point at noon of its start.
    const auto empty = bed.store.trip({"2025-02-01", "2025-02-03", "Camp", 10.0, 20.0});
    // Called directly instead of through points(), because the time of the point is checked as
    // well as its id.
    auto own = trips::track_points(bed.store.db.conn, bed.trip(empty), std::nullopt, nullptr);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ((*own)[0].lr_id, "trip");
    EXPECT_EQ((*own)[0].time, "2025-02-01 12:00:00");

    // Stages with places stand in for the trip's own place.
    const auto staged = bed.store.trip({"2025-03-01", "2025-03-05", "Tour", 10.0, 20.0});
    // The three empty braces skip accuracy_m, country and country_code to reach parent_id. The
    // later stage is inserted first, so insertion order and date order differ.
    bed.store.trip({"2025-03-03", "2025-03-04", "B", 11.0, 20.0, {}, {}, {}, staged});
    bed.store.trip({"2025-03-01", "2025-03-02", "A", 10.5, 20.0, {}, {}, {}, staged});
    EXPECT_EQ(bed.points(staged), "stage:0 stage:1");

    // Free photos 50 km away belong to an anchor of 50,000 m, not to one of 5,000 m; when none
    // belongs, the photos placed on the trip follow.
    const auto wide = bed.store.trip({"2025-04-01", "2025-04-02", "Wide", 10.0, 20.0, 50000});
    // The radius here is a tenth of the one above. The photos at 49 km lie inside 50 km but
    // outside 5 km.
    const auto narrow = bed.store.trip({"2025-05-01", "2025-05-02", "Narrow", 10.0, 20.0, 5000});
    bed.photo("w1", "2025-04-01 09:00:00", 49);
    bed.photo("n1", "2025-05-01 09:00:00", 49);
    // This photo is placed on the trip by its trip_id, unlike n1 and x1, which are free.
    bed.photo("n0", "2025-05-02 09:00:00", 0, narrow);
    bed.photo("x1", "2025-05-01 08:00:00", 49, std::nullopt, "other");
    EXPECT_EQ(bed.points(wide), "w1");
    // Both free photos of the dates are listed in spite of their distance, merged by time with the
    // placed one: x1 at 08:00 and n1 at 09:00 on the first day, then n0 on the second.
    EXPECT_EQ(bed.points(narrow), "x1 n1 n0");
    // The catalog filter drops x1, which is stored under "other".
    EXPECT_EQ(bed.points(narrow, "main"), "n1 n0");

    // Without place or located stages, every free photo of the dates counts.
    const auto bare = bed.store.trip({"2025-05-01", "2025-05-01"});
    EXPECT_EQ(bed.points(bare), "x1 n1");
}

} // namespace track_test
