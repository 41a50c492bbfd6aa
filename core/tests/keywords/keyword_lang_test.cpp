// Keyword language choices: parsing, composition from settings, leaves, written choices, root.
#include "core/keywords/keyword_lang.hpp"

#include "core/tests/keywords/keywords_test_support.hpp"

#include <gtest/gtest.h>

namespace keyword_lang_test {

using keywords::KeywordLang;
using Kind = keywords::KeywordLang::Kind;
using Codes = std::vector<std::string>;

TEST(KeywordLangParse, VariantsCascadesAndFallback) {
    struct Case {
        std::string_view spec;
        Kind kind;
        std::string_view text;
        Codes cascade;
        std::optional<std::string_view> name_code;
        bool english;
    };
    // Trace of " fr > > de ! ": outer spaces go, the final "!" makes it strict and is removed, and
    // text keeps "fr > > de" while the cascade drops the empty step. The "kw:" prefix must be
    // lower case, so "KW:fr" is an ordinary cascade. A strict or single-language spec reports
    // English only if it names English itself, as "fr>EN!" and "kw:en-gb" do.
    static const Case cases[] = {
        {"fr>en>de", Kind::Cascade, "fr>en>de", {"fr", "en", "de"}, "fr", true},
        {" fr > > de ! ", Kind::StrictCascade, "fr > > de", {"fr", "de"}, "fr", false},
        {"fr>EN!", Kind::StrictCascade, "fr>EN", {"fr", "EN"}, "fr", true},
        {"kw:LATIN", Kind::Latin, "", {}, std::nullopt, false},
        {"kw:Latinx", Kind::Language, "Latinx", {"Latinx"}, "Latinx", false},
        {"KW:fr", Kind::Cascade, "KW:fr", {"KW:fr"}, "KW:fr", true},
        {"kw: fr", Kind::Language, " fr", {" fr"}, " fr", false},
        {"kw:en-gb", Kind::Language, "en-gb", {"en-gb"}, "en-gb", true},
        {" kw: ", Kind::Language, "", {""}, "", false},
        {"", Kind::Cascade, "", {}, "", true},
        {"+latin-leaf", Kind::Cascade, "", {}, "", true},
        {"de+latin-leaf-past", Kind::Cascade, "de", {"de"}, "de", true},
        {"de+latin-leaf", Kind::Cascade, "de", {"de"}, "de", true},
        {">fr", Kind::Cascade, ">fr", {"fr"}, "", true},
    };
    for (const auto& c : cases) {
        // Names the spec in every failure of this round, since the checks below do not print it.
        SCOPED_TRACE(std::string(c.spec));
        auto lang = KeywordLang::parse(c.spec);
        EXPECT_EQ(lang.kind, c.kind);
        EXPECT_EQ(lang.text, c.text);
        EXPECT_EQ(lang.cascade(), c.cascade);
        // The Latin choice has no code at all, which differs from an empty one. For ">fr" the code
        // is empty although the cascade starts with "fr", because the blank first step is not
        // skipped here.
        EXPECT_EQ(lang.name_code(), c.name_code);
        EXPECT_EQ(lang.english_fallback(), c.english);
    }
}

TEST(KeywordLangCompose, SpecsFromSettings) {
    // Codes are trimmed and lower-cased before repeats are dropped, so " FR" and "fr" become one
    // step at the first position.
    EXPECT_EQ(keywords::names_spec({" FR", "en", "fr", "", "De"}), "fr>en>de");
    EXPECT_EQ(keywords::names_spec({}), "");
    // Existing marks are removed before one is added, so applying the setting again does not pile
    // them up. A spec of marks alone becomes empty, not a lone "!".
    EXPECT_EQ(keywords::strict_names_spec("fr>en!!", true), "fr>en!");
    EXPECT_EQ(keywords::strict_names_spec("fr>en!!", false), "fr>en");
    EXPECT_EQ(keywords::strict_names_spec("!!", true), "");
    EXPECT_EQ(keywords::keyword_lang_spec(" Latin ", "fr"), "kw:latin");
    // An empty keyword setting defers to the names spec, strict mark included; any other setting
    // replaces it.
    EXPECT_EQ(keywords::keyword_lang_spec("", "fr>en!"), "fr>en!");
    EXPECT_EQ(keywords::keyword_lang_spec("DE", "fr"), "kw:de");
    // The old ending is taken off before the new one is chosen, so endings do not stack, and the
    // strict mark stays with the language. The last argument selects the "-past" ending when the
    // format does not ask for Latin.
    EXPECT_EQ(keywords::with_leaf_format("fr>en!+latin-leaf-past", "Common_Latin", false), "fr>en!+latin-leaf");
    EXPECT_EQ(keywords::with_leaf_format("fr", "", true), "fr+latin-leaf-past");
    EXPECT_EQ(keywords::with_leaf_format("fr+latin-leaf", "", false), "fr");
    EXPECT_EQ(keywords::spec_language(" fr>de!+latin-leaf "), "fr>de!");
    // "+latin-leaf-past" contains "+latin-leaf", so a plain substring search would wrongly answer
    // true here.
    EXPECT_FALSE(keywords::leaf_with_latin("de+latin-leaf-past"));
    EXPECT_TRUE(keywords::leaf_with_latin(" de+latin-leaf "));
}

TEST(KeywordLangCompose, DetailFromSetting) {
    using keywords::KeywordDetail;
    for (auto value : {"simple", "SIMPLE", "Simple"})
        EXPECT_EQ(KeywordDetail::from_setting(value), KeywordDetail::Simple) << value;
    // Only case is ignored. Spaces are not trimmed, so " simple" counts as extended, as does every
    // other value tried here.
    for (auto value : {"extended", "", " simple", "simpler"})
        EXPECT_EQ(KeywordDetail::from_setting(value), KeywordDetail::Extended) << value;
}

TEST(KeywordLangLeaf, FormatAndAppend) {
    EXPECT_EQ(keywords::format_leaf("Mésange charbonnière", "Parus major", "fr+latin-leaf"),
              "Mésange charbonnière {Parus major}");
    EXPECT_EQ(keywords::format_leaf(" Great Tit ", " Parus major ", " en+latin-leaf "), "Great Tit {Parus major}");
    EXPECT_EQ(keywords::format_leaf("Mésange charbonnière", "Parus major", "fr+latin-leaf-past"),
              "Mésange charbonnière");
    EXPECT_EQ(keywords::format_leaf("Mésange charbonnière", "Parus major", "fr"), "Mésange charbonnière");
    // If the common name is the Latin name in another case, the braces are left out to avoid
    // "parus major {Parus major}".
    EXPECT_EQ(keywords::format_leaf("parus major", "Parus major", "fr+latin-leaf"), "parus major");
    // Without a Latin name the text comes back as given, leading space included, whereas the
    // braced form above is trimmed.
    EXPECT_EQ(keywords::format_leaf(" Great Tit", "", "fr+latin-leaf"), " Great Tit");

    std::vector<std::string> list{"Great Tit"};
    // Names are compared trimmed and without case, so this one is a repeat. " Great Tits" below is
    // a different name and is stored trimmed.
    keywords::append_common_name(list, " great tit ");
    keywords::append_common_name(list, "  ");
    keywords::append_common_name(list, std::nullopt);
    keywords::append_common_name(list, " Great Tits");
    EXPECT_EQ(list, (std::vector<std::string>{"Great Tit", "Great Tits"}));
}

TEST(KeywordLangWritten, EveryFormerSpec) {
    // The current spec comes first, then its own languages in their order, the remaining supported
    // ones and finally Latin.
    EXPECT_EQ(keywords::written_lang_specs("fr>de!"),
              (Codes{"fr>de!", "fr", "de", "en", "es", "it", "ja", "kw:latin"}));
    // "kw:latin" stands at both ends, so a user of this list must not rely on unique entries.
    EXPECT_EQ(keywords::written_lang_specs("kw:latin"),
              (Codes{"kw:latin", "en", "fr", "de", "es", "it", "ja", "kw:latin"}));
    // A leaf ending on the current spec adds a "+latin-leaf" twin after each plain spec, which
    // makes 15 entries instead of 8.
    EXPECT_EQ(keywords::written_lang_specs("fr+latin-leaf-past"),
              (Codes{"fr+latin-leaf-past", "fr", "fr+latin-leaf", "en", "en+latin-leaf", "de", "de+latin-leaf",
                     "es", "es+latin-leaf", "it", "it+latin-leaf", "ja", "ja+latin-leaf", "kw:latin",
                     "kw:latin+latin-leaf"}));
}

TEST(KeywordLangRoot, WithRoot) {
    using L = keywords::Lineage;
    EXPECT_EQ(keywords::with_root({"Aves", "Parus major"}, " My Root "), (L{"My Root", "Aves", "Parus major"}));
    EXPECT_EQ(keywords::with_root({"Aves"}, "  "), (L{"Aves"}));
    EXPECT_EQ(keywords::with_root({"Aves"}, ""), (L{"Aves"}));
    // A lineage that already starts with the root is not given a second one, so the step can be
    // repeated.
    EXPECT_EQ(keywords::with_root({"My Root", "Aves"}, "My Root"), (L{"My Root", "Aves"}));
    // An empty lineage stays empty; otherwise the root alone would become a keyword.
    EXPECT_EQ(keywords::with_root({}, "My Root"), L{});
}

using KeywordLangNames = keywords_test::KeywordFixture;

TEST_F(KeywordLangNames, LocalizedAndLeafCommonNames) {
    const auto* tax = &db();
    // The Latin choice wins even over a name picked by the user.
    EXPECT_EQ(keywords::localized_common(tax, "Parus major", "kw:latin", "Kohlmeise"), std::nullopt);
    // Must be read before the next call: an unchanged counter afterwards proves that no query ran.
    const auto before = db().statements_run();
    EXPECT_EQ(keywords::localized_common(tax, "Parus major", "fr", "  Kohlmeise "), "Kohlmeise");
    EXPECT_EQ(db().statements_run(), before);  // a chosen name needs no lookup
    // The qualifier in brackets is ignored for the lookup, so a juvenile gets the name of its
    // species.
    EXPECT_EQ(keywords::localized_common(tax, "Parus major (juvenile)", "fr>en", std::nullopt), "Mésange charbonnière");
    EXPECT_EQ(keywords::localized_common(tax, "Parus major", "kw:ja", std::nullopt), "シジュウカラ");
    EXPECT_EQ(keywords::localized_common(nullptr, "Parus major", "fr", std::nullopt), std::nullopt);

    // Accipiter nisus has no Japanese name: strict specs do not fall back to English.
    EXPECT_EQ(keywords::leaf_common_name(tax, "Accipiter nisus", "ja!", std::nullopt, "Sparrowhawk"), std::nullopt);
    // A single-language choice is as strict as "ja!": neither the English name nor the fall-back
    // passed in is used.
    EXPECT_EQ(keywords::leaf_common_name(tax, "Accipiter nisus", "kw:ja", std::nullopt, "Sparrowhawk"), std::nullopt);
    EXPECT_EQ(keywords::leaf_common_name(tax, "Larus michahellis", "pt!", std::nullopt, "Gull"), std::nullopt);
    // Non-strict: the fall-back name unless the species has no name at all.
    EXPECT_EQ(keywords::leaf_common_name(tax, "Accipiter nisus", "pt", std::nullopt, "Sparrowhawk"),
              "Eurasian Sparrowhawk");  // the cascade ends with English
    // A species the taxonomy does not list takes the caller's fall-back. Curruca iberiae below has
    // no name at all and gets nothing, although a fall-back is passed.
    EXPECT_EQ(keywords::leaf_common_name(tax, "Ignotus ignotus", "pt", std::nullopt, "Unknown"), "Unknown");
    EXPECT_EQ(keywords::leaf_common_name(tax, "Curruca iberiae", "pt", std::nullopt, "Iberian Warbler"), std::nullopt);
}

} // namespace keyword_lang_test
