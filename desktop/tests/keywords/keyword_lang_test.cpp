// The names choice and keyword language choice of the server's settings.
#include "desktop/keywords/keyword_lang.hpp"

#include "desktop/server/server_settings.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace keyword_lang_server_test {

TEST(ServerKeywordLang, FromSettings) {
    // Codes are trimmed and lowercased before duplicates go: "en" in the list repeats "EN" and is
    // dropped, and " de " becomes "de".
    EXPECT_EQ(server::names_lang("EN", {"fr", "en", " de "}), "en>fr>de");
    EXPECT_EQ(server::names_lang("", {}), "");

    struct Case {
        std::string name_language;
        std::vector<std::string> name_languages;
        bool strict;
        std::string keyword_language;
        bool leaf_used;
        std::string_view expected;
    };
    // A keyword language replaces the whole name cascade together with its strict mark, so "fr" is
    // absent from "kw:de". Otherwise the names come first, then "!" when strict, then the leaf
    // suffix. Strict without any name gives an empty text, not a lone "!".
    static const Case cases[] = {
        {"fr", {"de"}, true, "", false, "fr>de!"},
        {"fr", {"de"}, false, "", false, "fr>de"},
        {"fr", {}, true, " Latin", true, "kw:latin+latin-leaf-past"},
        {"fr", {}, true, "DE", false, "kw:de"},
        {"", {}, true, "", false, ""},
        {"en", {}, true, "", true, "en!+latin-leaf-past"},
    };
    for (const auto& c : cases) {
        server::ServerSettings settings;
        settings.name_language = c.name_language;
        settings.name_languages = c.name_languages;
        settings.name_strict = c.strict;
        settings.keyword_language = c.keyword_language;
        settings.keyword_leaf_format_used = c.leaf_used;
        EXPECT_EQ(server::keyword_lang(settings), c.expected) << c.expected;
    }
}

TEST(ServerKeywordLang, FromTheStoredSettings) {
    server_tests::MigratedDb store;
    store.set("name_language", "fr");
    // The list is split at the comma, and "FR" repeats the first language, so "fr>de" remains.
    store.set("name_languages", "de, FR");
    store.set("keyword_leaf_format", "common_latin");
    auto created = store.create();
    EXPECT_EQ(server::names_lang(created.state), "fr>de");
    // Strictness isn't stored here, so the "!" comes from its default; the stored leaf format
    // brings the suffix.
    EXPECT_EQ(server::keyword_lang(created.state), "fr>de!+latin-leaf-past");
    EXPECT_EQ(server::keyword_lang(server::ServerState()), "en!");
}

} // namespace keyword_lang_server_test
