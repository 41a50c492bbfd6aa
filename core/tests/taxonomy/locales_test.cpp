// Locales and language cascades: fallback chains, their bounds and cycles, base languages.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using taxonomy::Locale;
using taxonomy_test::ok;

namespace {
// Follows the fallback links between locales in both directions: cascades go from a requested code
// to its fallbacks, and language chains go from a code to its direct variants. Both work on
// trimmed lower-case codes, while the locale rows keep their stored spelling. The tests read the
// same fixture rows through db(), and one of them also checks the JSON form of a row.
class Locales : public taxonomy_test::TaxonomyFixture {};
using Codes = std::vector<std::string>;
} // namespace

TEST_F(Locales, Cascades) {
    struct Case {
        Codes request;
        bool with_english;
        Codes expected;
    };
    // Fallbacks directly follow the code that leads to them, and English is appended only if
    // absent. For fr-be, de, fr-be the first code brings fr, then de is added, and the second
    // fr-be adds nothing.
    static const Case cases[] = {
        {{" FR-CA "}, true, {"fr-ca", "fr", "en"}},
        {{" FR-CA "}, false, {"fr-ca", "fr"}},
        {{"fr", "fr-ca"}, true, {"fr", "fr-ca", "en"}},
        {{"en", "fr"}, true, {"en", "fr"}},
        {{}, true, {"en"}},
        {{}, false, {}},
        {{"", "  "}, false, {}},
        // the code and at most 8 fallbacks
        {{"l0"}, false, {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"}},
        // a cycle ends at the first fallback already present
        {{"xa"}, false, {"xa", "xb"}},
        // a requested code already present is not repeated, its fallbacks are still followed
        {{"fr-be", "de", "fr-be"}, false, {"fr-be", "fr", "de"}},
        {{"pt"}, true, {"pt", "en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        EXPECT_EQ(ok(db().locale_cascade_with(c.request, c.with_english)), c.expected);
        // The two shorthand calls must agree with the explicit flag: expanded_cascade adds
        // English, locale_chain does not.
        if (c.with_english) EXPECT_EQ(ok(db().expanded_cascade(c.request)), c.expected);
        else EXPECT_EQ(ok(db().locale_chain(c.request)), c.expected);
    }
}

TEST_F(Locales, LanguageChainAndBaseLanguages) {
    EXPECT_EQ(ok(db().language_chain(" FR ")), (Codes{"fr", "fr-ca", "fr-be"}));
    // Taken after the first spelling has been stored, so a separate entry for the second one would
    // show.
    std::size_t entries = db().memo_size();
    EXPECT_EQ(ok(db().language_chain("fr")), (Codes{"fr", "fr-ca", "fr-be"}));
    EXPECT_EQ(db().memo_size(), entries); // " FR " and "fr" share one entry
    EXPECT_EQ(ok(db().language_chain("PT")), (Codes{"pt"}));
    EXPECT_TRUE(ok(db().language_chain("")).empty());
    // l7 falls back to l8 and is therefore listed; l6 reaches l8 only through l7 and is not.
    EXPECT_EQ(ok(db().language_chain("l8")), (Codes{"l8", "l7"})); // direct variants only

    auto bases = ok(db().base_languages());
    ASSERT_GE(bases.size(), 4u);
    EXPECT_EQ((Codes{bases[0], bases[1], bases[2]}), (Codes{"en", "fr", "de"}));
    EXPECT_EQ(std::count(bases.begin(), bases.end(), "fr-ca"), 0);
}

TEST_F(Locales, LocaleRowsAndJson) {
    auto all = ok(db().locales());
    // Asserted, since the lines below index the list.
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all[0], (Locale{"en", "English", std::nullopt, 1000, true}));
    EXPECT_EQ(all[1].code, "fr");
    // The row keeps the stored spelling fr-CA, so a search for fr-ca would find nothing here.
    auto canada = std::find_if(all.begin(), all.end(), [](const Locale& l) { return l.code == "fr-CA"; });
    ASSERT_NE(canada, all.end());
    EXPECT_EQ(canada->fallback_code, std::optional<std::string>("fr"));

    nlohmann::json json = all[0];
    EXPECT_EQ(json.dump(),
              R"({"code":"en","display_name":"English","fallback_code":null,"is_core":true,"name_count":1000})");
    EXPECT_EQ(ok(taxonomy::locale_from_json(json)), all[0]);
    // JSON that is no object comes back as an error value with a message.
    auto wrong = taxonomy::locale_from_json(nlohmann::json("fr"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: string, expected struct Locale");
}
