// Unicode trimming, splitting and case mapping of the shared text helpers.
#include "core/common/text.hpp"

#include <gtest/gtest.h>

namespace text_test {

TEST(UnicodeText, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string_view in, out;
    };
    // U+200B looks like a space but lacks the White_Space property, so it must survive. A byte
    // that is not valid UTF-8 ends the trimming like any other character.
    static const Case cases[] = {
        {"  fr  ", "fr"},
        {"\u00a0\u3000Kohlmeise\u2003\n", "Kohlmeise"},  // NBSP, ideographic and em space
        {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not White_Space
        {" \t ", ""},
        {"", ""},
        {" \xff ", "\xff"},  // malformed byte kept
        {"é ", "é"},
        {"\u3000", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::trim_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeText, SplitTrimsAndDropsEmptyPieces) {
    using V = std::vector<std::string_view>;
    // " fr > > de " splits into " fr ", " " and " de "; the middle piece is empty only after
    // trimming, so trimming has to come before the test for emptiness.
    EXPECT_EQ(common::split_trimmed(" fr > > de ", ">"), (V{"fr", "de"}));
    EXPECT_EQ(common::split_trimmed(" fr > > de ", ">", true), (V{"fr", "", "de"}));
    EXPECT_EQ(common::split_trimmed("a, b,,c", ","), (V{"a", "b", "c"}));
    // Empty text is one empty piece: dropped by default, returned when empty pieces are kept.
    EXPECT_EQ(common::split_trimmed("", ">"), V{});
    EXPECT_EQ(common::split_trimmed("", ">", true), V{""});
    // An empty separator splits nothing, and the whole text comes back as one trimmed piece.
    EXPECT_EQ(common::split_trimmed(" a|b ", ""), V{"a|b"});
}

TEST(UnicodeText, LowerIsFullUnicodeLowerCasing) {
    struct Case {
        std::string_view in, out;
    };
    // Lower-casing depends on context and can add characters: a capital sigma at the end of a word
    // has its own small form, and "İ" becomes an "i" with a combining dot.
    static const Case cases[] = {
        {"Great TIT", "great tit"},
        {"MÉSANGE Charbonnière", "mésange charbonnière"},
        {"ΟΔΟΣ", "οδος"},  // final sigma
        {"\u1e9e", "ß"},   // capital sharp s
        {"İ", "i\u0307"},  // full mapping, root locale
        {"シジュウカラ", "シジュウカラ"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::lower_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeText, UpperIsFullUnicodeUpperCasing) {
    struct Case {
        std::string_view in, out;
    };
    // "straße" grows from six letters to seven, so the result cannot be written over the input in
    // place.
    static const Case cases[] = {
        {"fr", "FR"}, {"Côte d'Ivoire", "CÔTE D'IVOIRE"}, {"straße", "STRASSE"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::upper_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeText, UpperFirstMapsOnlyTheFirstCharacter) {
    struct Case {
        std::string_view in, out;
    };
    // The first character gets its full upper case, not title case: "ßa" gives "SSa" and "ǆ" gives
    // "Ǆ". The literal "\xff" "ab" is split because "a" and "b" would otherwise be read as further
    // hex digits.
    static const Case cases[] = {
        {"great tit", "Great tit"}, {"élan", "Élan"},  {"ßa", "SSa"},     {"", ""},
        {"1st", "1st"},             {"\xff" "ab", "\xff" "ab"}, {"ǆ", "Ǆ"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::upper_first(c.in), c.out) << c.in;
}

} // namespace text_test
