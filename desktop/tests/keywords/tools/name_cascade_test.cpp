// The user's name cascade: the name language, then the stored further languages.
#include "desktop/keywords/name_cascade.hpp"

#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace name_cascade_test {

TEST(NameCascade, NameLanguageThenStoredLanguages) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string language;
        std::vector<std::string> cascade;
    };
    // The name language comes first and takes part in the comparison, so "EN" is dropped after
    // "en". Of "fr", "fr" and "FR" the first spelling stays.
    const Case cases[] = {
        {"no setting", std::nullopt, "en", {"en"}},
        {"repeats ignoring case, pieces trimmed", "EN, fr ,fr,FR,de", "en", {"en", "fr", "de"}},
        {"empty setting", "", "fr", {"fr"}},
        {"no limit of count or length", "a,b,c,d,e,f,abcdefghijklm", "en",
         {"en", "a", "b", "c", "d", "e", "f", "abcdefghijklm"}},
        {"empty name language kept first", "de", "", {"", "de"}},
        {"case of later codes kept", "Fr", "en", {"en", "Fr"}},
    };
    server_tests::MigratedDb db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting persists in the one database, so the row without a setting has to stay
        // first. Placed later, it would read the value of the row before it.
        if (c.stored) db.set("name_languages", *c.stored);
        EXPECT_EQ(server::name_cascade_on(*db.conn, c.language), c.cascade);
    }
}

} // namespace name_cascade_test
