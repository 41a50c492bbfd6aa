// Name helpers: normalisation, labels, rank-level names, entity decoding and the ranking of
// vernacular rows (checked against the SQL expression that serves single lookups).
#include "core/taxonomy/names.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using taxonomy::NameRow;
using taxonomy_test::ok;

// Checks the text helpers with tables of inputs and expected outputs, then the choice of the best
// vernacular name. The ranking cases are used twice: once passed directly to best_name, and once
// written as rows into a fixture database whose lookups must pick the same names. A case added to
// that shared table is thus tested on both paths. The helper tests need no database.
TEST(TaxonomyNames, Helpers) {
    struct Case {
        const char* input;
        const char* normalized;
        const char* binomial;
        bool lowercase_start;
        std::optional<std::string> rank_level_base;
    };
    // normalize_scientific cuts the parenthesis, joins runs of spaces and fixes the case, while
    // binomial_of_label only cuts and trims, so "parus MAJOR" and the double space survive there.
    // A rank-level base must be one capitalised word before "sp.": "Accipiter sp." gives
    // Accipiter, but a small initial, two words or a bare "sp." give nothing.
    static const Case cases[] = {
        {"parus MAJOR (Linnaeus, 1758)", "Parus major", "parus MAJOR", true, std::nullopt},
        {"Parus major (Great Tit)", "Parus major", "Parus major", false, std::nullopt},
        {"   ", "", "", false, std::nullopt},
        {"", "", "", false, std::nullopt},
        {"élan", "Élan", "élan", true, std::nullopt},
        {"Élan", "Élan", "Élan", false, std::nullopt},
        {"7 sleepers", "7 sleepers", "7 sleepers", false, std::nullopt},
        {"Accipiter sp.", "Accipiter sp.", "Accipiter sp.", false, "Accipiter"},
        {"Accipiter  sp. (hawks)", "Accipiter sp.", "Accipiter  sp.", false, "Accipiter"},
        {"Ölandia sp.", "Ölandia sp.", "Ölandia sp.", false, "Ölandia"},
        {"accipiter sp.", "Accipiter sp.", "accipiter sp.", true, std::nullopt},
        {"Parus major sp.", "Parus major sp.", "Parus major sp.", false, std::nullopt},
        {"sp.", "Sp.", "sp.", true, std::nullopt},
        {"Accipitersp.", "Accipitersp.", "Accipitersp.", false, "Accipiter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(taxonomy::normalize_scientific(c.input), c.normalized);
        EXPECT_EQ(taxonomy::binomial_of_label(c.input), c.binomial);
        EXPECT_EQ(taxonomy::starts_lowercase(c.input), c.lowercase_start);
        EXPECT_EQ(taxonomy::rank_level_base_name(c.input), c.rank_level_base);
    }
    // One letter can become two, so the first character cannot simply be replaced by a single
    // other one.
    EXPECT_EQ(taxonomy::capitalize_genus("ßeta"), "SSeta"); // full upper-case mapping
    EXPECT_EQ(taxonomy::capitalize_genus(""), "");
}

TEST(TaxonomyNames, ScientificNameAndLanguage) {
    struct Case {
        const char* genus;
        const char* species;
        std::optional<std::string> extra;
        const char* expected;
    };
    // A species text that already begins with the genus, in whatever case, does not get it twice.
    // A species equal to the genus is a name of its own, hence "Parus parus". With an empty genus
    // nothing is capitalised.
    static const Case cases[] = {
        {"parus", "Parus Major", std::nullopt, "Parus major"},
        {"Parus", "Parus", std::nullopt, "Parus parus"},
        {"", "major", std::nullopt, "major"},
        {" Parus ", "major", "Major", "Parus major major"},
    };
    for (const auto& c : cases) EXPECT_EQ(taxonomy::scientific_name(c.genus, c.species, c.extra), c.expected);

    // Only two ASCII letters pass, in lower case; everything else becomes en. Length alone would
    // not do: "f'" has two characters and "é" takes two bytes in UTF-8.
    for (auto [code, expected] : std::initializer_list<std::pair<const char*, const char*>>{
             {"fr", "fr"}, {"EN", "en"}, {"deu", "en"}, {"", "en"}, {"f'", "en"}, {"é", "en"}})
        EXPECT_EQ(taxonomy::sql_language(code), expected) << code;
}

TEST(TaxonomyNames, CandidateNameAndConfidence) {
    using Out = std::optional<std::pair<std::string, std::optional<double>>>;
    // An empty outer optional means no usable name; an empty inner one means a name without a
    // numeric confidence.
    struct Case {
        const char* json;
        Out expected;
    };
    // A label that is not text gives way to scientificName, and score serves when confidence is
    // absent. The text "high" loses only the number, not the name. The label "  (x)" is empty once
    // the parenthesis is cut, so there is no candidate.
    static const Case cases[] = {
        {R"j({"label":"Parus major (Great Tit)","confidence":0.5})j", Out{{"Parus major", 0.5}}},
        {R"j({"label":7,"scientificName":" Parus major ","score":1})j", Out{{"Parus major", 1.0}}},
        {R"j({"scientificName":"Parus major","confidence":"high"})j", Out{{"Parus major", std::nullopt}}},
        {R"j({"label":"  (x)"})j", std::nullopt},
        {R"j({"confidence":0.5})j", std::nullopt},
        {R"j([1])j", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taxonomy::candidate_name_and_confidence(nlohmann::json::parse(c.json)), c.expected) << c.json;
}

TEST(TaxonomyNames, DecodeHtmlEntities) {
    struct Case {
        const char* stored;
        const char* decoded;
    };
    // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again. What cannot
    // be decoded stays as written, including unknown names, a missing semicolon, surrogates such
    // as D800 and values above 10FFFF. Entity names depend on case, but the hexadecimal x may be
    // either.
    static const Case cases[] = {
        {"Martin&#8209;p&ecirc;cheur", "Martin\u2011p&ecirc;cheur"},
        {"A &amp; B", "A & B"},
        {"&#x1F426;", "\U0001F426"},
        {"&#X41;&#65;&#+65;&#x+41;", "AAAA"},
        {"&#xD800;", "&#xD800;"},
        {"&#1234567890;", "&#1234567890;"},
        {"&#x110000;", "&#x110000;"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;&nbsp;", "<>\"'\u00A0"},
        {"&LT; &amp", "&LT; &amp"},
        {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
        {"no entity", "no entity"},
        {"&&amp;", "&&"},
    };
    for (const auto& c : cases) EXPECT_EQ(taxonomy::decode_html_entities(c.stored), c.decoded) << c.stored;
}

namespace {

// Takes preferred before ordinal, the reverse of their order in NameRow, because more cases set
// the flag or neither than might be guessed from the record.
NameRow row(const char* name, const char* source, bool preferred = false, std::optional<std::int32_t> ordinal = {},
            bool canonical = true) {
    return NameRow{name, source, ordinal, preferred, canonical};
}

// In each case the expected name differs from that of the first row, so simply returning the first
// row would fail.
struct RankCase {
    const char* label;
    std::vector<NameRow> rows;
    const char* expected;
};

// Spellings that differ only in case compete as one name. In the attestation case Tit B counts two
// rows, ioc and inat, against one for Tit A. In the second case the preferred small-letter row
// wins for the group, and the capital form from inat is what is returned.
const RankCase rank_cases[] = {
    {"capital form of the winning name", {row("great tit", "ioc"), row("Great Tit", "ioc")}, "Great Tit"},
    {"capital form wins whatever its own rank",
     {row("great tit", "ioc", true), row("Tit B", "ebird"), row("Great Tit", "inat")}, "Great Tit"},
    {"preferred beats a better source", {row("Tit A", "ebird"), row("Tit B", "inat", true)}, "Tit B"},
    {"ebird tier beats avilist", {row("Tit A", "avilist"), row("Tit B", "ebird")}, "Tit B"},
    {"wikimedia tier beats inat", {row("Tit A", "inat"), row("Tit B", "wikimedia")}, "Tit B"},
    {"priority within a tier", {row("Tit A", "inat"), row("Tit B", "ioc")}, "Tit B"},
    {"more attestations", {row("Tit A", "ioc"), row("Tit B", "ioc"), row("tit b", "inat")}, "Tit B"},
    {"an ordinal beats none", {row("Tit A", "ioc"), row("Tit B", "ioc", false, 5)}, "Tit B"},
    {"smaller ordinal", {row("Tit A", "ioc", false, 5), row("Tit B", "ioc", false, 2)}, "Tit B"},
    {"canonical row", {row("Tit A", "ioc", false, {}, false), row("Tit B", "ioc")}, "Tit B"},
    {"byte order last", {row("Tit B", "ioc"), row("Tit A", "ioc")}, "Tit A"},
    {"unknown source ranks last", {row("Tit A", "other"), row("Tit B", "bioclip")}, "Tit B"},
};

} // namespace

TEST(TaxonomyNames, BestNameRanking) {
    // No rows means no name, not an empty string.
    EXPECT_EQ(taxonomy::best_name({}), std::nullopt);
    for (const auto& c : rank_cases) {
        SCOPED_TRACE(c.label);
        auto best = taxonomy::best_name(c.rows);
        ASSERT_TRUE(best);
        EXPECT_EQ(best->name, c.expected);
    }
}

TEST(TaxonomyNames, SqlExpressionRanksLikeBestName) {
    // Each case becomes the English rows of one node (id 1000 + case index) of a fixture; the
    // single-taxon lookup, which ranks in SQL, must pick the same name as best_name.
    testing_support::TaxonomyFixtureOptions options;
    options.write_geo = false;
    // Runs on across all cases, so that each inserted name row has its own id.
    std::int64_t vid = 100000;
    for (std::size_t i = 0; i < std::size(rank_cases); ++i) {
        std::int64_t node = 1000 + static_cast<std::int64_t>(i);
        options.extra_taxonomy_sql.push_back("INSERT INTO nodes (id, rank, scientific_name, taxon_status) VALUES (" +
                                             std::to_string(node) + ", 'species', 'Testus case" + std::to_string(i) +
                                             "', 'accepted')");
        for (const auto& r : rank_cases[i].rows) {
            // The values follow the column order of the table: id, node, name, language, source,
            // preferred, ordinal, canonical. Names go into the quotes unescaped, so a case name
            // must not contain an apostrophe. An absent ordinal has to be written as NULL, since 0
            // would rank as a real ordinal.
            options.extra_taxonomy_sql.push_back(
                "INSERT INTO vernacular_names VALUES (" + std::to_string(vid++) + ", " + std::to_string(node) + ", '" +
                r.name + "', 'en', '" + r.source + "', " + (r.is_preferred ? "true" : "false") + ", " +
                (r.source_ordinal ? std::to_string(*r.source_ordinal) : "NULL") + ", " +
                (r.is_canonical ? "true" : "false") + ")");
        }
    }
    testing_support::TempDir dir;
    // The rows travel in the options, so these must be complete before the fixture is opened.
    auto db = taxonomy_test::open_fixture(dir.path(), options);
    for (std::size_t i = 0; i < std::size(rank_cases); ++i) {
        SCOPED_TRACE(rank_cases[i].label);
        // Must be spelled exactly as in the INSERT above, as it is the only link back to the case.
        std::string name = "Testus case" + std::to_string(i);
        auto taxon = ok(db.by_name(name));
        ASSERT_TRUE(taxon);
        EXPECT_EQ(taxon->common, std::optional<std::string>(rank_cases[i].expected));
        // The lookup for several names, given just one here, must agree with the single lookup.
        EXPECT_EQ(ok(db.common_names_in({name}, {"en"})).at(name), rank_cases[i].expected);
    }
}
