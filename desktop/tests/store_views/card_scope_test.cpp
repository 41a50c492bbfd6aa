// Scope parts from request texts: month bounds, the list rule and the window constructor.
#include "desktop/store_views/card_scope.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/small_db.hpp"
#include "desktop/store_views/scope_sql.hpp"

#include <gtest/gtest.h>

namespace {

// Checks how request texts become the parts of a card scope, then runs the identification
// condition inside a real DuckDB statement. The first two tests need no store: normalize_bound
// turns one month or day text into a day or into nothing, and from_parts shows the same widening
// together with trimming and list splitting. The last test fills an in-memory table, binds the
// confidence floor and compares the ids that come back.
TEST(NormalizeBound, MonthsWidenDaysStayOtherTextsGiveNoBound) {
    struct Case {
        std::optional<std::string> bound;
        bool is_end;
        std::optional<std::string> expected;
    };
    // is_end matters for months: "2024-02" becomes the 29th as an end and the 1st as a start,
    // while a full day stays as it is either way. The February rows pin the leap rule: 2100
    // divides by 100 but not by 400, so it ends on the 28th, and 2000 ends on the 29th. A day the
    // calendar lacks, such as 2024-02-30, gives no bound and is not pulled back to the 29th.
    const Case cases[] = {
        {"2024-02", true, "2024-02-29"},  {"2023-02", true, "2023-02-28"},
        {"2100-02", true, "2100-02-28"},  {"2000-02", true, "2000-02-29"},
        {"2024-11", true, "2024-11-30"},  {"2024-12", true, "2024-12-31"},
        {"2024-02", false, "2024-02-01"}, {"2024-02-15", true, "2024-02-15"},
        {" 2024-02-15 ", false, "2024-02-15"}, {"2024-02-29", true, "2024-02-29"},
        {"2024-2", true, std::nullopt},   {"", false, std::nullopt},
        {"abcd-ef", true, std::nullopt},  {std::nullopt, true, std::nullopt},
        {"2024-13", true, std::nullopt},  {"2024-00", false, std::nullopt},
        {"2024-13-45", false, std::nullopt}, {"2024-02-30", true, std::nullopt},
        {"2023-02-29", true, std::nullopt},  {"2024-04-31", true, std::nullopt},
        {"2024-01-00", false, std::nullopt}, {"0000-01-01", false, std::nullopt},
        {"x", false, std::nullopt},       {"2024-01-01T10:00", false, std::nullopt},
        {"2024-01-01' OR 1=1", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::normalize_bound(c.bound, c.is_end), c.expected)
            << c.bound.value_or("-") << " " << c.is_end;
}

TEST(CardScope, FromParts) {
    // The same month text is given for both bounds, so the differing results below come from the
    // position of the argument alone.
    auto scope = server::CardScope::from_parts("  ", " 2024-02 ", "2024-02", "France| Kenya ||",
                                               " Canon EF 100mm | | Sigma 150mm ", std::nullopt);
    EXPECT_EQ(scope.catalog, std::nullopt);
    EXPECT_EQ(scope.from, "2024-02-01"); // read trimmed
    EXPECT_EQ(scope.to, "2024-02-29");
    // The text is cut at "|", each piece is trimmed and blank pieces are dropped, so "France|
    // Kenya ||" leaves two places.
    EXPECT_EQ(scope.places, (std::vector<std::string>{"France", "Kenya"}));
    EXPECT_EQ(scope.lens, (std::vector<std::string>{"Canon EF 100mm", "Sigma 150mm"}));
    EXPECT_TRUE(scope.camera.empty());
    auto with_catalog = server::CardScope::from_parts(" Main ", "", std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt);
    // Blanks alone mean no catalog, but a catalog with text in it keeps its outer blanks, unlike
    // the bounds and the list entries.
    EXPECT_EQ(with_catalog.catalog, " Main ");
    EXPECT_EQ(with_catalog.from, std::nullopt);
}

TEST(IdentConfSql, SelectsValidatedRowsAndConfidentFirstCandidates) {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("CREATE TABLE d (id INTEGER, state TEXT, candidates TEXT, "
                              "candidates_geo TEXT)"));
    // The geographic candidates win over the plain ones unless they are empty; a damaged list
    // has no confidence and does not fail the statement.
    ASSERT_TRUE(conn->execute(
        "INSERT INTO d VALUES (1, 'validated', NULL, NULL), (2, 'overridden', '[]', NULL), "
        "(3, 'to_review', '[{\"confidence\": 0.9}]', NULL), "
        "(4, 'to_review', '[{\"confidence\": 0.4}]', NULL), "
        "(5, 'to_review', '[{\"confidence\": 0.9}]', '[{\"confidence\": 0.3}]'), "
        "(6, 'to_review', '[{\"confidence\": 0.9}]', '[]'), "
        "(7, 'to_review', NULL, NULL), (8, 'rejected', '[{\"confidence\": \"high\"}]', NULL), "
        "(9, 'to_review', '[{\"confidence\": 0.9', NULL), (10, 'validated', 'not json', NULL)"));
    // The argument has to be the alias used in FROM, here dd. The condition holds one placeholder,
    // the confidence floor.
    auto rows =
        conn->execute("SELECT id FROM d dd WHERE " + server::ident_conf_sql("dd") + " ORDER BY id",
                      {db::Param(0.5)});
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::int64_t> ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        ids.push_back(*rows->get_int64(r, 0));
    // 1, 2 and 10 pass by state alone, with a null, empty or damaged list. 3 passes with 0.9
    // against 0.5, and 6 because its empty geographic list gives way to the plain 0.9. 5 fails
    // because its geographic 0.3 hides the plain 0.9.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 6, 10}));
}

} // namespace
