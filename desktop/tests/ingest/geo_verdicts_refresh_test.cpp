// The geographic refresh after a classification: a placed photo whose range prior changes the
// top candidate gets its geographic list and the page hears of it.
#include "desktop/geography/geo_verdicts_refresh.hpp"

#include "desktop/tests/geography/geo_state_fixture.hpp"

#include <gtest/gtest.h>

namespace geo_verdicts_refresh_test {

// A far species first: in Paris the present one overtakes it.
const char* const kFarFirst =
    R"([{"catalogId":4090,"confidence":0.5,"commonName":"Far bird"},{"catalogId":4001,"confidence":0.3,"commonName":"Robin"}])";

std::vector<std::vector<std::string>> geo_verdict_events(server::CreatedState& created) {
    std::vector<std::vector<std::string>> out;
    for (;;) {
        auto got = created.events.recv_for(std::chrono::milliseconds(0));
        if (got.kind == rt::Received<server::UIEvent>::Kind::lagged) continue;
        if (!got.value) break;
        if (auto* e = std::get_if<server::GeoVerdicts>(&*got.value)) out.push_back(e->lr_ids);
    }
    return out;
}

TEST(GeoVerdictsRefresh, PlacedPhotoGetsItsGeographicListAndTheEvent) {
    geo_state_fixture::GeoState geo;
    const std::int64_t det = geo.detection(
        geo.photo({{"lr_id", "paris"}, {"lat", 48.85}, {"lon", 2.35}}), {{"candidates", kFarFirst}});
    EXPECT_EQ(server::refresh_geo_verdicts_for_photo(geo.created.state, "paris"),
              std::optional<std::uint64_t>(1));
    EXPECT_TRUE(geo.geo_of(det).starts_with(R"([{"catalogId":4001,)")) << geo.geo_of(det);
    EXPECT_EQ(geo_verdict_events(geo.created),
              (std::vector<std::vector<std::string>>{{"paris"}}));

    // Nothing changes the second time: no event.
    EXPECT_EQ(server::refresh_geo_verdicts_for_photo(geo.created.state, "paris"),
              std::optional<std::uint64_t>(0));
    EXPECT_TRUE(geo_verdict_events(geo.created).empty());
}

TEST(GeoVerdictsRefresh, NothingWhenThePassDoesNotRun) {
    geo_state_fixture::GeoState geo(geo_state_fixture::Taxonomy::none);
    geo.detection(geo.photo({{"lr_id", "paris"}, {"lat", 48.85}, {"lon", 2.35}}),
                  {{"candidates", kFarFirst}});
    EXPECT_EQ(server::refresh_geo_verdicts_for_photo(geo.created.state, "paris"), std::nullopt);
    EXPECT_TRUE(geo_verdict_events(geo.created).empty());
}

} // namespace geo_verdicts_refresh_test
