// The card facts of requested photos over small stores: which ids count, which detection is
// chosen, the focus label fallback, library counts, first photos, country shares, failures.
#include "desktop/share/card_facts.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/tests/share/break_column.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace card_facts_test {

using testing_support::add_detection;
using testing_support::add_photo;

const std::string MAGPIE = testing_support::sample_candidates(1); // "Pica pica"
const std::string FOX = testing_support::sample_candidates(2);    // "Vulpes vulpes"
const std::string OWL = testing_support::sample_candidates(11);   // "Bubo bubo"

nlohmann::json facts_of(db::Connection& conn, const std::vector<std::string>& ids,
                        const std::vector<std::string>& keys, float floor = 0.5f) {
    auto value = server::card_facts_value(conn, ids, keys, floor);
    if (!value) throw std::runtime_error(value.error().message);
    return (*value)["facts"];
}

/// A detection with a square box of side `side` and the named extra columns.
std::int64_t box(db::Connection& conn, std::int64_t photo, const std::string& candidates,
                 double side, testing_support::Columns more = {}) {
    more.emplace_back("candidates", candidates);
    more.emplace_back("bbox_w", side);
    more.emplace_back("bbox_h", side);
    return add_detection(conn, photo, std::move(more));
}

double factor(const nlohmann::json& facts, const std::string& id, const char* name) {
    return facts.at(id).at("factors").at(name).get<double>();
}

TEST(CardFactsValue, TheChosenDetectionAndTheIdsThatCount) {
    db::Connection conn = stats_tests::migrated();
    // p1: a large fox and a smaller magpie (9 % of the frame gives size 0.5).
    const auto p1 = add_photo(conn, {{"lr_id", "p1"}});
    box(conn, p1, FOX, 0.5);
    box(conn, p1, MAGPIE, 0.3);
    // p2: two foxes of equal size; the later one (soft) wins.
    const auto p2 = add_photo(conn, {{"lr_id", "p2"}});
    box(conn, p2, FOX, 0.3, {{"focus_label", "sharp"}, {"aesthetics_score", std::nullopt}});
    box(conn, p2, FOX, 0.3, {{"focus_label", "soft"}, {"aesthetics_score", std::nullopt}});
    // p6: a small owl and a large fox.
    const auto p6 = add_photo(conn, {{"lr_id", "p6"}});
    box(conn, p6, OWL, 0.3);
    box(conn, p6, FOX, 0.6);
    // below the floor and rejected: not counted, so q has no facts.
    const auto q = add_photo(conn, {{"lr_id", "q"}});
    box(conn, q, FOX, 0.5, {{"rtdetr_confidence", 0.2}});
    box(conn, q, FOX, 0.5, {{"state", "rejected"}});

    struct Case {
        const char* label;
        std::vector<std::string> ids;
        std::vector<std::string> keys;
        std::map<std::string, double> sizes; // the chosen box's size factor per entry
    };
    static const Case cases[] = {
        {"the requested species", {"p1"}, {"Pica pica"}, {{"p1", 0.5}}},
        {"a requested species absent: the largest", {"p1"}, {"Bubo bubo"}, {{"p1", 0.833}}},
        {"no key: the largest", {"p1", "p6"}, {" "}, {{"p1", 0.833}, {"p6", 1.0}}},
        {"a blank id is dropped and the keys pair with the kept ids",
         {"p1", "  ", "p6"},
         {"Pica pica", "Bubo bubo"},
         {{"p1", 0.5}, {"p6", 0.5}}},
        {"the same id twice: its later position", {"p1", "p1"}, {"Pica pica", ""}, {{"p1", 0.833}}},
        {"an unknown id and uncounted detections give no entry", {"nope", "q"}, {}, {}},
        {"no id", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const nlohmann::json facts = facts_of(conn, c.ids, c.keys);
        ASSERT_EQ(facts.size(), c.sizes.size()) << facts.dump();
        for (const auto& [id, size] : c.sizes)
            EXPECT_EQ(factor(facts, id, "size"), size);
    }
    // Equal areas: the higher detection id, whose label is soft.
    EXPECT_EQ(factor(facts_of(conn, {"p2"}, {"Vulpes vulpes"}), "p2", "quality"), 0.2);
}

TEST(CardFactsValue, AtMostTheFirst120Ids) {
    db::Connection conn = stats_tests::migrated();
    auto made = conn.execute("INSERT INTO images (lr_id) SELECT 'g' || n FROM range(130) t(n)");
    ASSERT_TRUE(made) << made.error().message;
    made = conn.execute("INSERT INTO detections (image_id, state, candidates) SELECT id, "
                        "'to_review', ? FROM images",
                        {FOX});
    ASSERT_TRUE(made) << made.error().message;
    std::vector<std::string> ids;
    for (int n = 0; n < 130; ++n)
        ids.push_back("g" + std::to_string(n));
    const nlohmann::json facts = facts_of(conn, ids, {});
    EXPECT_EQ(facts.size(), 120u);
    EXPECT_TRUE(facts.contains("g119"));
    EXPECT_FALSE(facts.contains("g120"));
    // 130 photos of the species in the library, all of them counted.
    EXPECT_EQ(factor(facts, "g0", "library"), 0.217);
}

TEST(CardFactsValue, FocusLabelFallsBackOnBlankOrUnknown) {
    db::Connection conn = stats_tests::migrated();
    struct Case {
        const char* id;
        std::optional<std::string> label;
        std::optional<std::string> advanced;
        double quality;
    };
    static const Case cases[] = {
        {"unknown", "Unknown", "sharp", 0.4},         {"blank", "  ", "soft", 0.2},
        {"none", std::nullopt, "blurry", 0.08},       {"kept", "net", "blurry", 0.4},
        {"neither", std::nullopt, std::nullopt, 0.0},
    };
    for (const Case& c : cases)
        box(conn, add_photo(conn, {{"lr_id", c.id}}), FOX, 0.3,
            {{"focus_label", c.label},
             {"focus_label_advanced", c.advanced},
             {"aesthetics_score", std::nullopt}});
    std::vector<std::string> ids;
    for (const Case& c : cases)
        ids.push_back(c.id);
    const nlohmann::json facts = facts_of(conn, ids, {});
    for (const Case& c : cases)
        EXPECT_EQ(factor(facts, c.id, "quality"), c.quality) << c.id;
    EXPECT_EQ(facts["neither"]["missing"], (nlohmann::json{"country", "quality", "first"}));
    EXPECT_EQ(facts["kept"]["missing"], (nlohmann::json{"country", "first"}));
}

TEST(CardFactsValue, FirstPhotosAndCountryShares) {
    db::Connection conn = stats_tests::migrated();
    // 40 photos: 10 in Kenya (one written in capitals with blanks), 30 in France.
    for (int n = 0; n < 40; ++n) {
        const std::string country = n == 0 ? " KENYA " : n < 10 ? "Kenya" : "France";
        box(conn,
            add_photo(conn, {{"lr_id", "m" + std::to_string(n)},
                             {"country", country},
                             {"captured_at", "2024-01-01 00:00:00"}}),
            MAGPIE, 0.3);
    }
    // Two foxes share the first capture second: the smaller id is first although it was
    // taken later within that second.
    box(conn, add_photo(conn, {{"lr_id", "f-b"}, {"captured_at", "2019-01-01 10:00:00.100"}}), FOX,
        0.3);
    box(conn, add_photo(conn, {{"lr_id", "f-a"}, {"captured_at", "2019-01-01 10:00:00.900"}}), FOX,
        0.3);
    // The only owl photo has no capture time.
    box(conn, add_photo(conn, {{"lr_id", "o"}}), OWL, 0.3);

    const nlohmann::json facts = facts_of(conn, {"m0", "m5", "m20", "f-a", "f-b", "o"}, {});
    EXPECT_EQ(factor(facts, "m0", "country"), 0.767); // 10 of 43 counted photos
    EXPECT_EQ(factor(facts, "m5", "country"), 0.767);
    EXPECT_EQ(factor(facts, "m20", "country"), 0.302); // 30 of 43
    EXPECT_EQ(factor(facts, "f-a", "first"), 1.0);
    EXPECT_EQ(factor(facts, "f-b", "first"), 0.0);
    EXPECT_EQ(facts["f-b"]["missing"], (nlohmann::json{"country", "quality"}));
    EXPECT_EQ(facts["o"]["missing"], (nlohmann::json{"country", "quality", "first"}));
    EXPECT_EQ(factor(facts, "o", "library"), 1.0);
    EXPECT_EQ(factor(facts, "f-a", "library"), 0.888); // 2 photos
}

TEST(CardFactsValue, TenOfFortyPhotosInACountryIsAQuarter) {
    db::Connection conn = stats_tests::migrated();
    for (int n = 0; n < 40; ++n)
        box(conn,
            add_photo(conn, {{"lr_id", "m" + std::to_string(n)},
                             {"country", n < 10 ? "Kenya" : "Spain"}}),
            MAGPIE, 0.3);
    EXPECT_EQ(factor(facts_of(conn, {"m3"}, {}), "m3", "country"), 0.75);
}

TEST(CardFactsValue, AFailingStatementIsAnError) {
    db::Connection conn = stats_tests::migrated();
    box(conn, add_photo(conn, {{"lr_id", "p"}}), FOX, 0.3);
    share_tests::rename_detections_column(conn, "focus_label_advanced");
    auto value = server::card_facts_value(conn, {"p"}, {}, 0.5f);
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().message.find("focus_label_advanced"), std::string::npos);
}

} // namespace card_facts_test
