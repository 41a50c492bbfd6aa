// The placement runner: what it reports and the page events it sends.
#include "desktop/geography/trips_apply.hpp"

#include "desktop/tests/geography/geo_state_fixture.hpp"

#include <chrono>

namespace trips_apply_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;
using namespace std::chrono_literals;

// Runs the placement of photos into trips on a small database and compares the number it returns
// with the events the page would receive. A run that changes photos sends a DataChanged first and
// then the GeoVerdicts with their ids. The events are collected until the queue has been silent
// for 100 ms, which also empties it for the next run.
std::vector<server::UIEvent> drain(GeoState& geo) {
    std::vector<server::UIEvent> events;
    while (true) {
        auto got = geo.created.events.recv_for(100ms);
        if (!got.value) return events;
        events.push_back(std::move(*got.value));
    }
}

TEST(TripsApplyRunner, ReportsChangedPhotosToThePage) {
    GeoState geo(Taxonomy::none);
    geo.photo({{"lr_id", "p"}, {"captured_at", "2025-12-05 10:00:00"}});
    geo.photo({{"lr_id", "q"}, {"captured_at", "2025-12-06 10:00:00"}});
    geo.exec("INSERT INTO trips (start_date, end_date, place, lat, lon) VALUES "
             "('2025-12-01', '2025-12-21', 'Etosha', -19.0, 16.0)");
    struct Case {
        const char* name;
        trips::ApplyScope scope;
        std::vector<std::string> changed;
    };
    // The cases share one database and must keep this order: the first places q, so the run over
    // all photos finds just p, and the third finds nothing.
    const Case cases[] = {
        {"one listed photo", trips::ApplyPhotos{{"q"}}, {"q"}},
        {"the rest", trips::ApplyAll{}, {"p"}},
        {"nothing left to change", trips::ApplyAll{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::apply_trips(geo.created.state, c.scope), c.changed.size());
        const std::vector<server::UIEvent> events = drain(geo);
        if (c.changed.empty()) {
            EXPECT_TRUE(events.empty());
            // There is no event to look at, and the index below would reach past the end.
            continue;
        }
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<server::DataChanged>(events[0]));
        const auto* verdicts = std::get_if<server::GeoVerdicts>(&events[1]);
        ASSERT_TRUE(verdicts);
        EXPECT_EQ(verdicts->lr_ids, c.changed);
    }
}

TEST(TripsApplyRunner, FailureCountsZeroAndSendsNothing) {
    GeoState geo(Taxonomy::none);
    geo.exec("DROP TABLE trips");
    EXPECT_EQ(server::apply_trips(geo.created.state, trips::ApplyAll{}), 0u);
    EXPECT_TRUE(drain(geo).empty());
    // A state made by default, without the fixture's set-up, also counts zero rather than failing.
    EXPECT_EQ(server::apply_trips(server::ServerState(), trips::ApplyAll{}), 0u);
}

} // namespace trips_apply_test
