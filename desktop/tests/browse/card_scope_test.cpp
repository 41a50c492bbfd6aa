// Scope parts from request texts: month bounds, the list rule and the window constructor.
#include "desktop/browse/card_scope.hpp"

#include "desktop/browse/scope_sql.hpp"

#include <gtest/gtest.h>

namespace {

// Calls the scope functions directly, without a store or a route. An exact month as a bound
// becomes its first day at the start of a range and its last day at the end, and
// CardScope::from_parts shows the same widening together with its rules for blanks and lists. The
// SQL text is compared whole, so a changed space fails.
TEST(NormalizeBound, MonthsWidenOtherTextsPass) {
    struct Case {
        std::optional<std::string> bound;
        bool is_end;
        std::optional<std::string> expected;
    };
    // The leap rule is tested at the centuries: 2000 divides by 400 and has a 29 February, 2100
    // does not. "2024-2" and "abcd-ef" are no months and come back unchanged.
    const Case cases[] = {
        {"2024-02", true, "2024-02-29"},   {"2023-02", true, "2023-02-28"},
        {"2100-02", true, "2100-02-28"},   {"2000-02", true, "2000-02-29"},
        {"2024-11", true, "2024-11-30"},   {"2024-12", true, "2024-12-31"},
        {"2024-02", false, "2024-02-01"},  {"2024-02-15", true, "2024-02-15"},
        {"2024-2", true, "2024-2"},        {"", false, ""},
        {"abcd-ef", true, "abcd-ef"},      {std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::normalize_bound(c.bound, c.is_end), c.expected)
            << c.bound.value_or("-") << " " << c.is_end;
}

TEST(CardScope, FromParts) {
    auto scope = server::CardScope::from_parts("  ", " 2024-02 ", "2024-02", "France| Kenya ||",
                                               " Canon EF 100mm | | Sigma 150mm ", std::nullopt);
    EXPECT_EQ(scope.catalog, std::nullopt);
    EXPECT_EQ(scope.from, " 2024-02 "); // kept as given: only an exact month widens
    EXPECT_EQ(scope.to, "2024-02-29");
    EXPECT_EQ(scope.places, (std::vector<std::string>{"France", "Kenya"}));
    EXPECT_EQ(scope.lens, (std::vector<std::string>{"Canon EF 100mm", "Sigma 150mm"}));
    EXPECT_TRUE(scope.camera.empty());
    auto with_catalog = server::CardScope::from_parts(" Main ", "", std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt);
    // A catalog of blanks alone counts as none, but a real name keeps its outer spaces, unlike the
    // list entries, which are trimmed.
    EXPECT_EQ(with_catalog.catalog, " Main ");
    EXPECT_EQ(with_catalog.from, std::nullopt);
}

TEST(IdentConfSql, AliasInEveryPlace) {
    // The one placeholder is left for the caller to bind with the lowest accepted confidence.
    EXPECT_EQ(server::ident_conf_sql("dd"),
              "(dd.state IN ('validated','overridden') OR TRY_CAST(json_extract(COALESCE("
              "NULLIF(dd.candidates_geo, '[]'), dd.candidates, '[]'), '$[0].confidence') AS "
              "DOUBLE) >= ?)");
}

} // namespace
