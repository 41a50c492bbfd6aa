// Place keys over alias i: the condition's groups, its binds and what it matches in a store.
#include "core/collections/places_match.hpp"

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

namespace {

using collections::places_match_binds;
using collections::places_match_sql;

// The search resumes one character after each hit, so overlapping hits are counted too: "aa"
// occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PlacesMatch, GroupsAndBinds) {
    // No places give an empty text, not a condition that is true for all rows, so it cannot follow
    // WHERE as it stands.
    EXPECT_EQ(places_match_sql({}), "");
    EXPECT_TRUE(places_match_binds({}).empty());

    // A plain name is compared with the country and with the label, so it is bound twice.
    std::string one = places_match_sql({"Camargue"});
    // Groups of placeholders (the label expression has its own IN list and "-?" patterns).
    EXPECT_EQ(count_of(one, " IN (?"), 2u);
    EXPECT_TRUE(one.starts_with("(i.country IN (?) OR ")) << one;
    EXPECT_TRUE(one.ends_with(" IN (?))")) << one;
    EXPECT_EQ(places_match_binds({"Camargue"}), (std::vector<std::string>{"Camargue", "Camargue"}));

    // Both places go into the country and label groups. Only "Camargue (FR)" has the qualified
    // form, so the third group has a single placeholder.
    std::string two = places_match_sql({"Camargue (FR)", "Spain"});
    EXPECT_EQ(count_of(two, " IN (?"), 3u);
    EXPECT_EQ(count_of(two, " IN (?,?)"), 2u);
    EXPECT_TRUE(two.ends_with(" || ' (' || upper(i.country_code) || ')') IN (?))")) << two;
    // Binds follow the placeholders from left to right, group by group: two, two and one make
    // five. Changing the order of the groups in the SQL means changing it here as well.
    EXPECT_EQ(places_match_binds({"Camargue (FR)", "Spain"}),
              (std::vector<std::string>{"Camargue (FR)", "Spain", "Camargue (FR)", "Spain",
                                        "Camargue (FR)"}));
}

TEST(PlacesMatch, QualifiedLabels) {
    struct Case {
        const char* label;
        bool qualified;
    };
    // A qualified label needs both the space before the parenthesis and the closing parenthesis at
    // the end.
    const Case cases[] = {{"Camargue (FR)", true}, {"Camargue(FR)", false}, {"Camargue (FR", false},
                          {"Spain", false}};
    for (const Case& c : cases)
        EXPECT_EQ(collections::could_be_qualified_place(c.label), c.qualified) << c.label;
}

TEST(PlacesMatch, MatchesPhotosInTheStore) {
    auto db = database_test::open_migrated_memory_db();
    using testing_support::add_photo;
    // The code is stored in lower case, so "Camargue (FR)" matches only because the condition
    // applies upper() to the column.
    add_photo(db.conn, {{"lr_id", "camargue"}, {"location", "Camargue"}, {"country_code", "fr"},
                        {"country", "France"}});
    // Coordinates are not used as a label, so the city stands in: "Arles" finds this photo and
    // "43.5, 4.6" does not.
    add_photo(db.conn, {{"lr_id", "coords"}, {"location", "43.5, 4.6"}, {"geo_city", "Arles"}});
    // "unnamed road" is passed over in the same way, which leaves the country.
    add_photo(db.conn, {{"lr_id", "road"}, {"location", "unnamed road"}, {"country", "Spain"}});
    struct Case {
        std::vector<std::string> places;
        std::string expected; // lr_ids in order, joined by ","
    };
    const Case cases[] = {
        {{"Camargue"}, "camargue"},
        {{"Camargue (FR)"}, "camargue"},
        {{"Camargue (ES)"}, ""},
        {{"France"}, "camargue"},
        {{"Arles"}, "coords"},
        {{"43.5, 4.6"}, ""},
        {{"Spain"}, "road"}, // the country is the last fallback of the label
        {{"Arles", "Spain"}, "coords,road"},
    };
    for (const Case& c : cases) {
        std::vector<db::Param> binds;
        // The texts become parameters in the order given, as each is tied to its placeholder by
        // position.
        for (const std::string& bind : places_match_binds(c.places)) binds.emplace_back(bind);
        // The table must carry the alias i, because the condition names its columns through it.
        // The sort makes the joined ids comparable, as in "coords,road".
        auto rows = db.conn.execute("SELECT lr_id FROM images i WHERE " +
                                        places_match_sql(c.places) + " ORDER BY lr_id",
                                    binds);
        ASSERT_TRUE(rows) << rows.error().message;
        std::string got;
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            got += (r ? "," : "") + *rows->get_text(r, 0);
        EXPECT_EQ(got, c.expected) << c.places.front();
    }
}

} // namespace
