// The species a detection stands for, and the keyword plans of detection edits in a build that
// delivers no keywords.
#include "core/keywords/plans.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/keywords/effective_species.hpp"

#include <gtest/gtest.h>

namespace plans_test {

TEST(EffectiveSpecies, ValidatedSpeciesElseTopCandidate) {
    struct Case {
        const char* candidates;
        std::optional<std::string> validated;
        const char* state;
        std::optional<std::string> expected;
    };
    const std::string fox = R"j([{"label":"Vulpes vulpes (Red Fox)"},{"label":"Pica pica"}])j";
    static const Case cases[] = {
        {fox.c_str(), "Pica pica", "validated", "Pica pica"},
        {fox.c_str(), "Pica pica", "overridden", "Pica pica"},
        {fox.c_str(), "Pica pica", "to_review", "Vulpes vulpes (Red Fox)"},
        {fox.c_str(), "Pica pica", "Validated", "Vulpes vulpes (Red Fox)"},
        {fox.c_str(), "", "validated", "Vulpes vulpes (Red Fox)"},
        {fox.c_str(), std::nullopt, "validated", "Vulpes vulpes (Red Fox)"},
        {"[]", std::nullopt, "to_review", std::nullopt},
        {"not json", std::nullopt, "to_review", std::nullopt},
        {R"({"label":"Pica pica"})", std::nullopt, "to_review", std::nullopt},
        {R"([{"label":5},{"label":"Pica pica"}])", std::nullopt, "to_review", std::nullopt},
        {R"([{"name":"Pica pica"}])", std::nullopt, "to_review", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keywords::effective_species(c.candidates, c.validated, c.state), c.expected)
            << c.candidates << " / " << c.state;
}

TEST(KeywordPlans, KeywordsWrittenKeepsStoredTruthWithoutDelivery) {
    db::Database database = *db::Database::open_memory();
    db::Connection conn = *db::Connection::connect(database);
    ASSERT_TRUE(conn.exec("CREATE TABLE detections (id BIGINT, image_id BIGINT, candidates TEXT, "
                          "validated_species TEXT, state TEXT, keywords_written BOOLEAN);"
                          "INSERT INTO detections VALUES (1, 10, NULL, 'Pica pica', 'validated', "
                          "TRUE), (2, 10, '[]', NULL, 'to_review', NULL), "
                          "(3, NULL, '[]', NULL, 'to_review', TRUE)"));
    struct Case {
        std::int64_t id;
        std::optional<std::string> species;
        bool expected;
    };
    static const Case cases[] = {
        {1, "Pica pica", true},  {1, std::nullopt, false}, {2, "Pica pica", false},
        {3, "Pica pica", false}, {99, "Pica pica", false},
    };
    for (const Case& c : cases) {
        auto [action, written] = keywords::plan_validate_detail(conn, c.id, c.species, true, nullptr,
                                                                "en", keywords::KeywordDetail{});
        EXPECT_FALSE(action) << c.id;
        EXPECT_EQ(written, c.expected) << c.id;
    }
    auto prior = keywords::prior_detection(conn, 1);
    ASSERT_TRUE(prior);
    EXPECT_EQ(prior->candidates, "[]");
    EXPECT_EQ(prior->image_id, 10);
    EXPECT_TRUE(prior->keywords_written);
    EXPECT_FALSE(keywords::prior_detection(conn, 3)) << "a NULL photo gives no prior record";
}

} // namespace plans_test
