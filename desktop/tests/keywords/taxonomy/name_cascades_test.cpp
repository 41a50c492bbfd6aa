// The parsers of language lists and the cascades built from them.
#include "desktop/keywords/name_cascade.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace name_cascades_test {

using Codes = std::vector<std::string>;

// Checks the path from request text to the list of languages that names are searched in. Text is
// first split into codes, the request's two parameters are then reduced to one cascade, and that
// cascade is finally expanded with the taxonomy's locales. Each stage keeps the order it was
// given, which is the order of preference.
TEST(NameCascades, SplitNameLanguages) {
    struct Case {
        const char* text;
        Codes codes;
    };
    static const Case cases[] = {
        {"fr, de ,,it", {"fr", "de", "it"}},
        {"a,b,c,d,e,f", {"a", "b", "c", "d", "e"}},
        {"abcdefghijklm,abcdefghijkl", {"abcdefghijkl"}}, // 13 bytes dropped, 12 kept
        {"\u00a0fr\u00a0, DE", {"fr", "DE"}},             // Unicode white space trimmed, case kept
        {"fr,fr", {"fr", "fr"}},
        {" , ", {}},
        {"", {}},
        // Dropped pieces do not count towards the five.
        {",,x,,abcdefghijklmnop,a,b,c,d,e", {"x", "a", "b", "c", "d"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::split_name_languages(c.text), c.codes) << c.text;
}

TEST(NameCascades, NamesParamAndRequestCascade) {
    EXPECT_EQ(server::parse_names_param(std::nullopt), Codes{});
    EXPECT_EQ(server::parse_names_param("Puma concolor, ,Lynx lynx"),
              (Codes{"Puma concolor", "Lynx lynx"}));
    // U+2003 is a wide space and is trimmed like a plain one; repeated names stay.
    EXPECT_EQ(server::parse_names_param("\u2003a ,a,"), (Codes{"a", "a"}));

    struct Case {
        std::optional<std::string> langs;
        std::optional<std::string> lang;
        Codes cascade;
    };
    // The list wins as soon as it yields one code. " , " yields none, so "de" is used, and with
    // neither parameter the result is "en". An empty single language is still a given value and is
    // kept as "".
    static const Case cases[] = {
        {std::nullopt, std::nullopt, {"en"}}, {" , ", "de", {"de"}},
        {"fr,fr", "de", {"fr", "fr"}},        {std::nullopt, "", {""}},
        {"", std::nullopt, {"en"}},           {"FR , de", std::nullopt, {"FR", "de"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::cascade_from(c.langs, c.lang), c.cascade)
            << c.langs.value_or("(none)") << " / " << c.lang.value_or("(none)");
}

TEST(NameCascades, ChoiceCascadeFallsBackToTheGivenCascade) {
    testing_support::TempDir dir;
    auto tax = server_tests::open_fixture_taxonomy(dir.path() / "full");
    ASSERT_TRUE(tax);
    EXPECT_EQ(server::choice_cascade(*tax, {"fr"}), (Codes{"fr", "en"}));
    // The code is lower-cased, and its base language goes between it and the closing English.
    EXPECT_EQ(server::choice_cascade(*tax, {"fr-CA"}), (Codes{"fr-ca", "fr", "en"}));

    // Without the locales table the expansion fails: the cascade stays as given.
    auto broken =
        server_tests::open_fixture_taxonomy(dir.path() / "broken", {.without = {"locales"}});
    ASSERT_TRUE(broken);
    EXPECT_EQ(server::choice_cascade(*broken, {"fr"}), (Codes{"fr"}));
}

} // namespace name_cascades_test
