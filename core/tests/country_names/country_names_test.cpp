// Country name folding, canonical pairs, free-name resolution and the rewriting of stored pairs.
#include "core/country_names/country_names.hpp"

#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using Pair = std::optional<std::pair<std::string, std::string>>;

// Wraps the pair in an optional, so that std::nullopt in the tables below can stand for "no
// result".
Pair pair(const char* name, const char* code) {
    return std::pair<std::string, std::string>{name, code};
}

// Folding is what makes spellings comparable: aliases are looked up by their folded form, so a
// change here changes which stored names are recognised.
TEST(CountryFold, Cases) {
    struct Case {
        const char* input;
        const char* folded;
    };
    // The first case combines the steps: outer blanks are trimmed, the accent is dropped, the
    // curly apostrophe becomes a plain one and letters become lower case. Inner runs of blanks
    // shrink to one space. Letters that are not a base letter plus an accent stay as they are, and
    // blank input folds to an empty string.
    const Case cases[] = {
        {"  C\xC3\xB4te d\xE2\x80\x99Ivoire \t", "cote d'ivoire"},
        {"Viet\t  Nam", "viet nam"},
        {"Vi\xC3\xAAt Nam", "viet nam"},
        {"\xC3\x9F\xC3\xA6\xC5\x82", "\xC3\x9F\xC3\xA6\xC5\x82"}, // ß æ ł stay
        {"\xC3\x89TATS-UNIS", "etats-unis"},
        {"a\xE3\x80\x80\xC2\xA0"
         "b",
         "a b"}, // ideographic and no-break spaces
        {" \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(country_names::fold(c.input), c.folded) << c.input;
}

// An empty result means that the stored pair is to be left alone, either because it is canonical
// already or because name and code do not belong together. The function never lets one side
// overrule the other.
TEST(CountryCanonical, Cases) {
    struct Case {
        const char* country;
        std::optional<std::string_view> code;
        Pair expected;
    };
    // Compare the rows with the code "fr": for "france" the name needs rewriting and the code is
    // replaced along with it, while for "France" the lower-case code alone is no reason to write.
    const Case cases[] = {
        {"Frankreich", std::nullopt, pair("France", "FR")},
        {"france", "fr", pair("France", "FR")},
        {"France", "fr", std::nullopt},      // canonical already; the stored code keeps its case
        {"Paris", "FR", std::nullopt},       // not an alias of FR
        {"Deutschland", "FR", std::nullopt}, // an alias of another code
        {"Deutschland", "   ", pair("Germany", "DE")}, // a blank code counts as none
        {"   ", std::nullopt, std::nullopt},
        {"", "DE", std::nullopt},
        {"Etats-Unis", std::nullopt, pair("United States of America", "US")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(country_names::canonical(c.country, c.code), c.expected) << c.country;
}

// Here the name stands alone, with no code to confirm or contradict it. An unknown or blank name
// gives an empty result, not a guess.
TEST(CountryResolve, Cases) {
    struct Case {
        const char* name;
        Pair expected;
    };
    const Case cases[] = {
        {"\xE3\x82\xA2\xE3\x83\xA1\xE3\x83\xAA\xE3\x82\xAB\xE5\x90\x88\xE8\xA1\x86\xE5\x9B\xBD",
         pair("United States of America", "US")},
        {"Viet\t  Nam", pair("Vietnam", "VN")},
        {"Kosovo", pair("Kosovo", "XK")},
        {"Atlantis", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(country_names::resolve_name(c.name), c.expected) << c.name;

    // The word or sign for "and" differs by language, and folding does not unify those, so each
    // form has to be an alias of its own.
    for (const char* alias :
         {"Antigua and Barbuda", "Antigua & Barbuda", "Antigua-et-Barbuda", "Antigua und Barbuda",
          "Antigua y Barbuda", "Antigua e Barbuda",
          "\xE3\x82\xA2\xE3\x83\xB3\xE3\x83\x86\xE3\x82\xA3\xE3\x82\xB0\xE3\x82\xA2\xE3\x83\xBB"
          "\xE3\x83\x90\xE3\x83\xBC\xE3\x83\x96\xE3\x83\xBC\xE3\x83\x80"})
        EXPECT_EQ(country_names::resolve_name(alias), pair("Antigua and Barbuda", "AG")) << alias;
}

// Checks the shipped table against itself, so an edit to the data that breaks a rule of the lookup
// fails here.
TEST(CountryAliasTable, ShippedTable) {
    const auto& table = country_names::AliasTable::shipped();
    // The number of codes is fixed, so adding or dropping a country in the table means changing
    // this line as well.
    EXPECT_EQ(table.canonical_by_code.size(), 257u);
    // A few of the canonical names, including the codes that iso-codes lacks.
    const std::pair<const char*, const char*> names[] = {
        {"AC", "Ascension Island"},
        {"CP", "Clipperton Island"},
        {"CQ", "Sark"},
        {"DG", "Diego Garcia"},
        {"EA", "Ceuta & Melilla"},
        {"IC", "Canary Islands"},
        {"TA", "Tristan da Cunha"},
        {"XK", "Kosovo"},
        {"SZ", "eSwatini"},
        {"CW", "Cura\xC3\xA7"
               "ao"},
        {"GB", "United Kingdom"},
        {"MO", "Macao S.A.R"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(table.canonical_by_code.at(code), name) << code;
    // Each canonical name must be among its own aliases. Otherwise a pair that has just been
    // rewritten would no longer be recognised by its name.
    for (const auto& [code, name] : table.canonical_by_code) {
        EXPECT_TRUE(table.aliases_by_code.at(code).contains(country_names::fold(name))) << code;
        EXPECT_EQ(country_names::resolve_name(name), pair(name.c_str(), code.c_str())) << code;
    }
    // An alias claimed by more than one code is kept with an empty code; the shipped table may
    // hold none.
    for (const auto& [alias, code] : table.code_by_alias)
        EXPECT_TRUE(code) << "ambiguous alias " << alias;
}

// "Shared" and "shared" fold to one alias, claimed by AA and BB. The entry stays but has no code,
// so neither country wins by its place in the table.
TEST(CountryAliasTable, AmbiguousAliasResolvesNowhere) {
    auto table = country_names::AliasTable::parse(
        "# code\tcanonical\talias\nAA\tAlpha\tAlpha\nAA\tAlpha\tShared\n"
        "BB\tBeta\tBeta\r\nBB\tBeta\tshared\nCC\tshort line\n");
    // Two, not three: the CC line has two fields instead of three and is skipped, as is the
    // comment line.
    EXPECT_EQ(table.canonical_by_code.size(), 2u);
    EXPECT_FALSE(table.code_by_alias.at("shared"));
    // This line of the input ends in a carriage return and line feed; the return must not become
    // part of the alias.
    EXPECT_EQ(table.code_by_alias.at("beta"), "BB");
}

// An in-memory database with the migrated schema, so the statements run against the real images
// table.
struct PhotoDb {
    db::Connection conn;
    PhotoDb() {
        auto c = testing_support::connect_migrated_memory();
        EXPECT_TRUE(c) << c.error().message;
        conn = std::move(*c);
    }
    void add(std::int64_t id, std::optional<std::string> country, std::optional<std::string> code) {
        auto done = conn.execute(
            "INSERT INTO images (id, lr_id, country, country_code) VALUES (?, ?, ?, ?)",
            {id, "photo-" + std::to_string(id), country, code});
        EXPECT_TRUE(done) << done.error().message;
    }
    // NULL is shown as "<null>", which keeps a missing value apart from an empty string in the
    // comparisons.
    std::pair<std::string, std::string> pair_of(std::int64_t id) {
        auto rows = conn.execute("SELECT country, country_code FROM images WHERE id = ?", {id});
        EXPECT_TRUE(rows && rows->row_count() == 1);
        return {rows->get_text(0, 0).value_or("<null>"), rows->get_text(0, 1).value_or("<null>")};
    }
};

// The result counts photos, not pairs: photos 1 and 2 share one pair and photo 4 has another, so
// two distinct pairs change but 3 is returned. Photo 5 has an unknown name and photo 6 a blank
// one, so both are left out.
TEST(CountryNormalize, AllPhotosOneUpdatePerPair) {
    PhotoDb photos;
    photos.add(1, "Deutschland", std::nullopt);
    photos.add(2, "Deutschland", std::nullopt);
    photos.add(3, "France", "FR");
    photos.add(4, "France", std::nullopt); // canonical name, no code: gets its code
    photos.add(5, "Atlantis", "AT");
    photos.add(6, "  ", std::nullopt);
    EXPECT_EQ(country_names::normalize_all(photos.conn), 3u);
    EXPECT_EQ(photos.pair_of(1), (std::pair<std::string, std::string>{"Germany", "DE"}));
    EXPECT_EQ(photos.pair_of(4), (std::pair<std::string, std::string>{"France", "FR"}));
    EXPECT_EQ(photos.pair_of(5), (std::pair<std::string, std::string>{"Atlantis", "AT"}));
    EXPECT_EQ(country_names::normalize_all(photos.conn), 0u) << "a second pass changes nothing";
}

// Having nothing to change counts as success, including for an id that does not exist. A caller
// therefore cannot use the result to learn whether the photo was there.
TEST(CountryNormalize, OnePhotoAndItsFailures) {
    PhotoDb photos;
    photos.add(1, "Espagne", "es");
    photos.add(2, std::nullopt, std::nullopt);
    ASSERT_TRUE(country_names::normalize_photo(photos.conn, 1));
    EXPECT_EQ(photos.pair_of(1), (std::pair<std::string, std::string>{"Spain", "ES"}));
    EXPECT_TRUE(country_names::normalize_photo(photos.conn, 2)) << "no country: nothing to do";
    EXPECT_TRUE(country_names::normalize_photo(photos.conn, 99)) << "no photo: nothing to do";
}

// The table is made by hand so that an update can fail: "Espagne" resolves to Spain and ES, and
// the CHECK rejects ES. The NULL code inserted at first passes, since a CHECK whose condition is
// NULL is satisfied.
TEST(CountryNormalize, FailedUpdateIsReturned) {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(
        "CREATE TABLE images (id BIGINT, country VARCHAR, country_code VARCHAR "
        "CHECK (country_code <> 'ES')); INSERT INTO images VALUES (1, 'Espagne', NULL)"));
    EXPECT_FALSE(country_names::normalize_photo(*conn, 1)) << "a failed statement is returned";
    // The single-photo call reports the failure, whereas this one returns only a count, in which a
    // failed update looks like nothing to do.
    EXPECT_EQ(country_names::normalize_all(*conn), 0u) << "a failed update counts nothing";
    auto rows = conn->query("SELECT country FROM images");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->get_text(0, 0), "Espagne");
}

} // namespace
