// The gear rows and gear summary of the SQL path over a small store: gear column, blank gear,
// photos without capture time, one row per gear, photo and group, focal and ISO medians, order,
// rank-level names, the group filter and a failing statement.
#include "desktop/stats/gear_views.hpp"

#include "core/tests/support/detection_store.hpp"

#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace gear_views_test {
namespace {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

const std::string TIT = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
const std::string JAY = stats_tests::one_candidate("Garrulus", "glandarius", "Aves", "Corvidae");
const std::string FOX = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");

class GearViews : public ::testing::Test {
protected:
    void SetUp() override {
        // Zoom: 100 and 400 mm, ISO 800 written with words, one photo without capture time.
        photo({{"lens", "Zoom"}, {"focal_mm", 100.0}, {"iso", "ISO 800"}}, "2024-05-01",
              {TIT, TIT, FOX});
        photo({{"lens", "Zoom"}, {"focal_mm", 400.0}, {"iso", "1600"}}, "2024-06-20", {TIT});
        photo({{"lens", "Zoom"}, {"iso", "auto"}}, nullptr, {TIT});
        // Tele: 100, 200 and 400 mm; a rank-level name beside a species.
        photo({{"lens", "Tele"}, {"focal_mm", 100.0}}, "2024-05-02", {JAY});
        photo({{"lens", "Tele"}, {"focal_mm", 200.0}}, "2024-05-03", {JAY});
        const auto sp = photo({{"lens", "Tele"}, {"focal_mm", 400.0}}, "2024-05-04", {});
        add_detection(conn_, sp,
                      {{"candidates", JAY},
                       {"state", "validated"},
                       {"validated_species", "Corvus sp."},
                       {"rtdetr_confidence", 0.9}});
        // Prime: one focal length, four photos; Birds only: three, as many as Tele and Zoom.
        for (int k = 0; k < 3; ++k) {
            photo({{"lens", "Prime"}, {"focal_mm", 500.0}}, "2024-07-01", {TIT});
            photo({{"lens", "Birds only"}}, "2024-07-02", {TIT});
        }
        photo({{"lens", "Prime"}, {"focal_mm", 500.0}}, "2024-07-05", {TIT});
        // A lens of blanks and a photo without lens appear nowhere.
        photo({{"lens", "   "}, {"camera_model", "R5"}}, "2024-07-03", {TIT});
        photo({{"camera_model", "R5"}}, "2024-07-03", {FOX});
    }

    std::int64_t photo(Columns columns, const char* day, const std::vector<std::string>& lists) {
        if (day) columns.emplace_back("captured_at", std::string(day) + " 10:00:00");
        const auto id = add_photo(conn_, columns);
        for (const auto& list : lists)
            add_detection(conn_, id, {{"candidates", list}, {"rtdetr_confidence", 0.9}});
        return id;
    }

    nlohmann::json rows(const std::map<std::string, std::string>& params,
                        server::GearColumn column = server::GearColumn::lens) {
        auto body = server::gear_rows_value(conn_, server::CardScope::from_params(params), column,
                                            0.5f, groups_);
        if (!body) ADD_FAILURE() << body.error().message;
        return body ? *body : nlohmann::json();
    }

    nlohmann::json summary(const std::map<std::string, std::string>& params,
                           server::GearColumn column = server::GearColumn::lens) {
        auto body = server::gear_summary_value(conn_, server::CardScope::from_params(params),
                                               column, 0.5f, groups_);
        if (!body) ADD_FAILURE() << body.error().message;
        return body ? *body : nlohmann::json();
    }

    db::Connection conn_ = stats_tests::migrated();
    collections::GearGroupMap groups_ =
        collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird","mammalia":"mammal"}})");
};

/// The rows as (gear, group, day) texts with their photo ids, whatever the order of first sight.
std::multiset<std::tuple<std::string, std::string, std::string>> named(const nlohmann::json& body) {
    std::multiset<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& row : body["rows"])
        out.emplace(body["gears"][row[0].get<std::size_t>()].get<std::string>(),
                    body["groups"][row[2].get<std::size_t>()].get<std::string>(),
                    row[3].get<std::string>());
    return out;
}

TEST_F(GearViews, RowsPerGearPhotoAndGroup) {
    const auto body = rows({{"from", "2024-05-01"}, {"to", "2024-06-30"}});
    using Named = std::multiset<std::tuple<std::string, std::string, std::string>>;
    // Two birds and a fox on one photo: two rows; the photo without capture time: none.
    EXPECT_EQ(named(body), (Named{{"Zoom", "bird", "2024-05-01"},
                                  {"Zoom", "mammal", "2024-05-01"},
                                  {"Zoom", "bird", "2024-06-20"},
                                  {"Tele", "bird", "2024-05-02"},
                                  {"Tele", "bird", "2024-05-03"},
                                  {"Tele", "bird", "2024-05-04"}}))
        << body.dump();
    const auto all = rows({});
    for (const auto& gear : all["gears"])
        EXPECT_NE(gear.get<std::string>().find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(all["gears"].size(), 4u);

    // The camera model instead of the lens: the blank lens's photo is there.
    EXPECT_EQ(named(rows({}, server::GearColumn::camera_model)),
              (Named{{"R5", "bird", "2024-07-03"}, {"R5", "mammal", "2024-07-03"}}));
    // Mammals only: the birds-only lenses are gone.
    EXPECT_EQ(named(rows({{"fams", "mammal"}})), (Named{{"Zoom", "mammal", "2024-05-01"}}));
}

TEST_F(GearViews, SummaryPerGear) {
    const auto body = summary({});
    EXPECT_EQ(body["distinct"], 4);
    std::vector<std::string> order;
    for (const auto& row : body["rows"])
        order.push_back(row["key"].get<std::string>());
    // Most photos first, equal counts by name.
    EXPECT_EQ(order, (std::vector<std::string>{"Prime", "Birds only", "Tele", "Zoom"}));
    const auto& zoom = body["rows"][3];
    EXPECT_EQ(zoom, nlohmann::json::parse(R"({"byGroup":{"bird":3,"mammal":1},
        "focal":{"max":400.0,"median":250.0,"min":100.0},"isoMedian":1200.0,"key":"Zoom",
        "photos":3,"span":{"from":"2024-05-01","to":"2024-06-20"},"species":2})"));
    EXPECT_EQ(zoom["focal"].dump(), R"({"max":400.0,"median":250.0,"min":100.0})");
    const auto& tele = body["rows"][2];
    EXPECT_EQ(tele["focal"]["median"], 200.0);
    EXPECT_EQ(tele["species"], 1); // "Corvus sp." is no species
    EXPECT_EQ(tele["photos"], 3);
    EXPECT_EQ(body["rows"][0]["focal"], nullptr); // one focal length only
    EXPECT_EQ(body["rows"][0]["photos"], 4);
    EXPECT_EQ(body["rows"][1]["isoMedian"], nullptr);

    const auto mammals = summary({{"fams", "mammal"}});
    EXPECT_EQ(mammals, nlohmann::json::parse(R"({"distinct":1,"rows":[{"byGroup":{"mammal":1},
        "focal":null,"isoMedian":800.0,"key":"Zoom","photos":1,
        "span":{"from":"2024-05-01","to":"2024-05-01"},"species":1}]})"));
}

TEST_F(GearViews, AFailingStatementIsAnErrorText) {
    stats_tests::break_detections(conn_);
    auto rows_body = server::gear_rows_value(conn_, server::CardScope::from_params({}),
                                             server::GearColumn::lens, 0.5f, groups_);
    auto summary_body = server::gear_summary_value(conn_, server::CardScope::from_params({}),
                                                   server::GearColumn::lens, 0.5f, groups_);
    ASSERT_FALSE(rows_body);
    ASSERT_FALSE(summary_body);
    EXPECT_NE(rows_body.error().message.find("candidates_geo"), std::string::npos);
    EXPECT_NE(summary_body.error().message.find("candidates_geo"), std::string::npos);
}

} // namespace
} // namespace gear_views_test
