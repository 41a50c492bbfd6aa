// The gear rows and gear summary of the SQL path over a small store: gear column, blank gear,
// photos without capture time, one row per gear, photo and group, focal and ISO medians, order,
// rank-level names, the group filter, awkward candidate lists and a failing statement.
#include "desktop/stats/gear_views.hpp"

#include "core/tests/support/detection_store.hpp"

#include "desktop/tests/stats/stats_store.hpp"

#include <fmt/core.h>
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

/// A store of awkward lists, one lens each: damaged JSON, lists without a label or a genus, a
/// tie for the top place, a renamed species, detections without a state or with a mis-cased
/// one, validated taxonomies lacking the family or damaged, and geo-ranked lists.
class AwkwardGearLists : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> none;
        auto det = [&](const char* lens, Columns columns) {
            const auto id = add_photo(
                conn_,
                {{"lens", lens}, {"catalog", "Trips"}, {"captured_at", "2024-05-01 10:00:00"}});
            columns.emplace_back("rtdetr_confidence", 0.9);
            add_detection(conn_, id, std::move(columns));
        };
        const std::string tie =
            R"j([{"label":"Pica pica (Magpie)","confidence":0.5,"taxonomy":{"class":"Aves",)j"
            R"j("family":"Corvidae","genus":"Pica","species":"pica"}},{"label":"Vulpes vulpes",)j"
            R"j("confidence":0.5,"taxonomy":{"class":"Mammalia","family":"Canidae",)j"
            R"j("genus":"Vulpes","species":"vulpes"}}])j";
        const std::string bad = R"j([{"label":"Parus major")j";
        const std::string corvid = R"j({"class":"Aves","family":"Corvidae"})j";
        det("Bad", {{"candidates", bad}, {"animal_class", "bird"}});
        det("Bad", {{"candidates", FOX}, {"candidates_geo", bad}, {"animal_class", "mammal"}});
        det("No label",
            {{"candidates", R"j([{"taxonomy":{"class":"Aves","family":"Paridae"}}])j"}});
        det("No label", {{"candidates", R"j([{"label":"Sitta europaea (Nuthatch)"}])j"},
                         {"animal_class", "bird"}});
        det("Tie", {{"candidates", tie}});
        det("Tie", {{"candidates", bad},
                    {"state", "validated"},
                    {"validated_species", "Pica serica"},
                    {"validated_taxonomy", corvid}});
        det("No state", {{"candidates", FOX},
                         {"state", none},
                         {"validated_species", "Corvus corax"},
                         {"validated_taxonomy", corvid}});
        det("Mis-cased", {{"candidates", FOX},
                          {"state", "Validated"},
                          {"validated_species", "Corvus corax"},
                          {"validated_taxonomy", corvid}});
        det("Half", {{"candidates", TIT},
                     {"state", "validated"},
                     {"validated_species", "Lutra lutra (Otter)"},
                     {"validated_taxonomy", R"j({"class":"Mammalia"})j"}});
        det("Half", {{"candidates", FOX},
                     {"state", "overridden"},
                     {"validated_species", "Lutra lutra"},
                     {"validated_form", "Lutra lutra lutra"},
                     {"validated_taxonomy", "{bad"}});
        det("Geo", {{"candidates", FOX}, {"candidates_geo", JAY}});
        det("Geo", {{"candidates", FOX}, {"candidates_geo", "[]"}});
        det("Geo", {{"candidates", "null"},
                    {"state", "validated"},
                    {"validated_species", "Bubo bubo"},
                    {"validated_taxonomy", R"j({"class":"Aves","family":"Strigidae"})j"}});
        auto renamed = conn_.exec("INSERT INTO species_current (old_name, current_name) VALUES "
                                  "('Pica pica', 'Pica serica')");
        if (!renamed) throw std::runtime_error(renamed.error().message);
    }

    std::string summary(const std::map<std::string, std::string>& params) {
        auto body = server::gear_summary_value(conn_, server::CardScope::from_params(params),
                                               server::GearColumn::lens, 0.5f, groups_);
        if (!body) ADD_FAILURE() << body.error().message;
        return body ? body->dump() : std::string();
    }

    db::Connection conn_ = stats_tests::migrated();
    collections::GearGroupMap groups_ = collections::GearGroupMap::from_json(
        R"j({"cls":{"aves":"bird","mammalia":"mammal"},"fam":{"paridae":"tits"}})j");
};

TEST_F(AwkwardGearLists, SummaryOfEachKindOfList) {
    // Damaged lists give no species and fall back to the detector's class; the first of two
    // equal candidates and the validated name meet under the current name; no state and a
    // mis-cased one take the top candidate's key with the validated class; a validated
    // taxonomy without family takes the top candidate's; geo lists before the classifier's.
    const std::string span = R"j("span":{"from":"2024-05-01","to":"2024-05-01"})j";
    auto row = [&](const char* by_group, const char* key, int photos, int species) {
        return fmt::format(R"j({{"byGroup":{},"focal":null,"isoMedian":null,"key":"{}",)j"
                           R"j("photos":{},{},"species":{}}})j",
                           by_group, key, photos, span, species);
    };
    const std::string all =
        R"j({"distinct":7,"rows":[)j" + row(R"j({"bird":2,"mammal":1})j", "Geo", 3, 3) + "," +
        row(R"j({"bird":1,"mammal":1})j", "Bad", 2, 0) + "," +
        row(R"j({"mammal":1,"tits":1})j", "Half", 2, 2) + "," +
        row(R"j({"bird":1,"tits":1})j", "No label", 2, 1) + "," +
        row(R"j({"bird":2})j", "Tie", 2, 1) + "," + row(R"j({"bird":1})j", "Mis-cased", 1, 1) +
        "," + row(R"j({"bird":1})j", "No state", 1, 1) + "]}";
    EXPECT_EQ(summary({}), all);
    // A photo condition that keeps every photo: the same answer by the other form of the join.
    EXPECT_EQ(summary({{"from", "2024-05-01"}, {"catalog", "Trips"}}), all);
    EXPECT_EQ(summary({{"fams", "tits"}}), R"j({"distinct":2,"rows":[)j" +
                                               row(R"j({"tits":1})j", "Half", 1, 1) + "," +
                                               row(R"j({"tits":1})j", "No label", 1, 0) + "]}");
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
