// Scope helpers: count criteria, local days, EXIF numbers and the per-photo count condition.
#include "desktop/store_views/scope_sql.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

namespace {

using server::CountCriterion;
using server::RatingOp;

// Covers three small text parsers and one SQL condition. The parsers are run over tables of texts
// and answer nullopt for what they do not accept, so a caller can tell a refused text from a
// value. The last test appends the count condition to a query over images and gives each photo a
// different reason to be counted or not.
TEST(ScopeHelpers, CountCriteria) {
    struct Case {
        std::optional<std::string> text;
        std::optional<CountCriterion> expected;
    };
    // Blanks around the operator and the number are ignored, and a plus sign or leading zeros are
    // accepted. The largest count is 999: 1000 is refused, not cut down, and a number too long for
    // a 32-bit integer gives nothing instead of wrapping round.
    static const Case cases[] = {
        {">=:2", CountCriterion{RatingOp::Ge, 2}},
        {"<= : 12", CountCriterion{RatingOp::Le, 12}},
        {">:+5", CountCriterion{RatingOp::Gt, 5}},
        {"=:007", CountCriterion{RatingOp::Eq, 7}},
        {"<:999", CountCriterion{RatingOp::Lt, 999}},
        {"<:1000", std::nullopt},
        {"=:-1", std::nullopt},
        {"=:x", std::nullopt},
        {">:", std::nullopt},
        {"!=:3", std::nullopt},
        {"3", std::nullopt},
        {"=:99999999999", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::parse_count_criterion(c.text), c.expected) << c.text.value_or("-");
}

TEST(ScopeHelpers, LocalDays) {
    struct Case {
        const char* text;
        std::optional<server::LocalDay> expected;
    };
    // The day is checked against 1 to 31 without looking at the month, so 2024-02-31 is accepted
    // here although normalize_bound refuses such days. The year 1899 is too early, and text left
    // over after the day refuses the whole.
    static const Case cases[] = {
        {"2024-07-14", server::LocalDay{2024, 7, 14}},
        {"2024-02-31", server::LocalDay{2024, 2, 31}},
        {"2024-+7-14", server::LocalDay{2024, 7, 14}},
        {"1899-12-31", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-07-32", std::nullopt},
        {"2024-07", std::nullopt},
        {"2024-07-1-", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::parse_local_day(c.text), c.expected) << c.text;
}

TEST(ScopeHelpers, ExifNumbers) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The first run of digits and dots is read as one number: "1/250" gives 1.0, not 0.004, and
    // "1.2.3" fails as a whole instead of giving 1.2. Zero counts as no value.
    static const Case cases[] = {
        {"f/2.8", 2.8},        {"ISO 800", 800.0},      {"1/250", 1.0},         {"0", std::nullopt},
        {"0.0", std::nullopt}, {"1.2.3", std::nullopt}, {"none", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::exif_num(c.text), c.expected) << c.text;
}

TEST(ScopeHelpers, PhotoCountEqualZeroSelectsPhotosWithoutCountedAnimals) {
    auto conn = testing_support::connect_migrated_memory();
    ASSERT_TRUE(conn) << conn.error().message;
    using testing_support::add_detection;
    using testing_support::add_photo;
    const auto bird = add_photo(*conn, {{"lr_id", "bird"}});
    // Has no detection at all, so the condition must start from the photo; an inner join to
    // detections would lose it.
    add_photo(*conn, {{"lr_id", "empty"}});
    const auto rejected = add_photo(*conn, {{"lr_id", "rejected"}});
    const auto faint = add_photo(*conn, {{"lr_id", "faint"}});
    const auto unnamed = add_photo(*conn, {{"lr_id", "unnamed"}});
    const auto confirmed = add_photo(*conn, {{"lr_id", "confirmed"}});
    add_detection(*conn, bird, {{"rtdetr_confidence", 0.9}, {"candidates", "[{\"label\":\"x\"}]"}});
    add_detection(*conn, rejected, {{"state", "rejected"}, {"candidates", "[{\"label\":\"x\"}]"}});
    add_detection(*conn, faint,
                  {{"rtdetr_confidence", 0.2}, {"candidates", "[{\"label\":\"x\"}]"}});
    // A confident box with an empty candidate list names nothing and is not counted.
    add_detection(*conn, unnamed, {{"rtdetr_confidence", 0.9}, {"candidates", "[]"}});
    // The opposite case: no detector confidence and no candidates given, but the validated state
    // is enough to be counted.
    add_detection(*conn, confirmed, {{"rtdetr_confidence", std::nullopt}, {"state", "validated"}});
    // The condition brings its own leading AND, hence the WHERE TRUE before it. Its values are
    // bound in order: the confidence floor, then the count to compare with.
    auto rows =
        conn->execute("SELECT i.lr_id FROM images i WHERE TRUE" +
                          server::photo_count_sql("COUNT(*)", RatingOp::Eq) + " ORDER BY i.lr_id",
                      {0.5, 0});
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::string> ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        ids.push_back(*rows->get_text(r, 0));
    // "bird" and "confirmed" each have one counted detection, so they fail the comparison with 0.
    EXPECT_EQ(ids, (std::vector<std::string>{"empty", "faint", "rejected", "unnamed"}));
}

} // namespace
