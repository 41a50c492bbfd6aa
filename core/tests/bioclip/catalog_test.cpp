// Species catalog reading (JSON and the bioclip_catalog table), labels, taxonomy objects,
// detector families and species numbers.
#include "core/bioclip/catalog.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using bioclip::CatalogRow;
using Ranks = std::vector<std::optional<std::string>>;

TEST(Catalog, JsonRowsInFileOrder) {
    testing_support::TempDir dir;
    bioclip_fixtures::write_ranking_fixture(dir.path());
    // The upper-case extension must still select the JSON reader, so the suffix is matched without
    // regard to case.
    std::filesystem::rename(dir / "catalog.json", dir / "catalog.JSON");
    auto rows = bioclip::load_catalog(dir / "catalog.JSON");
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 8u);
    EXPECT_EQ((*rows)[0].ranks.size(), 7u);
    // Rows keep the length they have in the file: the butterfly family stops at five ranks and is
    // not padded to seven.
    EXPECT_EQ((*rows)[5].ranks.size(), 5u);
    // A JSON null becomes an absent value, for a rank here and for a common name on the next line.
    // The database reader differs and yields empty text.
    EXPECT_FALSE((*rows)[6].ranks[0].has_value());
    EXPECT_FALSE((*rows)[3].common_name.has_value());

    // An empty JSON list is a valid catalog with no rows, whereas an empty database table is an
    // error.
    testing_support::write_file(dir / "empty.json", "[]");
    auto empty = bioclip::load_catalog(dir / "empty.json");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    struct Bad {
        const char *text;
        const char *prefix;
    };
    // The three texts fail in different ways: broken syntax, a number where the common name
    // belongs, and a row without its second element. They share one prefix because wrong shape is
    // reported as a parse error too.
    static const Bad bad[] = {{"{", "parse species catalog JSON"},
                              {"[[[\"Animalia\"], 3]]", "parse species catalog JSON"},
                              {"[[[\"Animalia\"]]]", "parse species catalog JSON"}};
    for (const auto &b : bad) {
        testing_support::write_file(dir / "bad.json", b.text);
        auto r = bioclip::load_catalog(dir / "bad.json");
        ASSERT_FALSE(r.has_value()) << b.text;
        EXPECT_TRUE(r.error().message.starts_with(b.prefix)) << r.error().message;
    }
    // The message must carry the full path, and it differs from the parse errors so that an absent
    // file can be told from a damaged one.
    auto missing = bioclip::load_catalog(dir / "missing.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(
        missing.error().message.starts_with("read catalog " + (dir / "missing.json").string()));
}

TEST(Catalog, DatabaseRowsByCatalogId) {
    testing_support::TempDir dir;
    auto files = testing_support::write_taxonomy_fixture(dir.path(), {});
    ASSERT_TRUE(files.has_value()) << files.error().message;
    auto rows = bioclip::load_catalog(files->taxonomy);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 8u);
    EXPECT_EQ(bioclip::format_label((*rows)[0]), "Parus major (Great Tit)");
    // Only an empty common name drops the brackets. This one is two spaces, which are neither
    // trimmed nor treated as missing, so they appear inside the brackets.
    EXPECT_EQ(bioclip::format_label((*rows)[1]), "Accipiter nisus (  )"); // blank is not empty
    // NULL columns read as empty text: seven present ranks and a present common name.
    EXPECT_EQ((*rows)[7].ranks, (Ranks{"Animalia", "", "", "", "", "Incerta", "sedis"}));
    EXPECT_EQ((*rows)[7].common_name, std::optional<std::string>(""));
    // With an empty common name the label is just genus and species, without an empty pair of
    // brackets.
    EXPECT_EQ(bioclip::format_label((*rows)[7]), "Incerta sedis");

    // Each database variant gets its own folder, so the files written for one case cannot affect
    // another.
    testing_support::TempDir other;
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql = {"DELETE FROM bioclip_catalog"};
    auto emptied = testing_support::write_taxonomy_fixture(other.path(), options);
    ASSERT_TRUE(emptied.has_value());
    auto empty = bioclip::load_catalog(emptied->taxonomy);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "bioclip_catalog is empty in " + emptied->taxonomy.string());

    testing_support::TempDir third;
    // The assignment replaces the earlier DELETE statement, so this fixture differs from the
    // default one only by the dropped table.
    options.extra_taxonomy_sql = {"DROP TABLE bioclip_catalog"};
    auto dropped = testing_support::write_taxonomy_fixture(third.path(), options);
    ASSERT_TRUE(dropped.has_value());
    auto no_table = bioclip::load_catalog(dropped->taxonomy);
    ASSERT_FALSE(no_table.has_value());
    EXPECT_TRUE(
        no_table.error().message.starts_with("prepare bioclip_catalog query (table missing?)"))
        << no_table.error().message;

    // The extension picks the reader before the file is opened: a missing .duckdb path gives the
    // database error, a missing .json path the "read catalog" one.
    auto missing = bioclip::load_catalog(dir / "missing.duckdb");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("open catalog db "));
}

TEST(Catalog, LabelsAndTaxonomy) {
    struct Case {
        CatalogRow row;
        const char *label;
        const char *taxonomy;
    };
    // With seven ranks the label joins genus and species. The five-rank row falls back to its last
    // rank, an absent genus leaves "aluco" alone, and a row with no present rank gives "?". An
    // empty rank is still present: it yields the label " (Thing)" and stays in the taxonomy as
    // "phylum":"", while absent ranks are left out.
    const Case cases[] = {
        {{{"Animalia", "Chordata", "Mammalia", "Carnivora", "Canidae", "Canis", "lupus"},
          "Gray Wolf"},
         "Canis lupus (Gray Wolf)",
         R"({"class":"Mammalia","family":"Canidae","genus":"Canis","kingdom":"Animalia","order":"Carnivora","phylum":"Chordata","species":"lupus"})"},
        {{{"Animalia", "Arthropoda", "Insecta", "Lepidoptera", "Nymphalidae"}, std::nullopt},
         "Nymphalidae",
         R"({"class":"Insecta","family":"Nymphalidae","kingdom":"Animalia","order":"Lepidoptera","phylum":"Arthropoda"})"},
        {{{"Animalia", "Chordata", "Aves", "Strigiformes", "Strigidae", std::nullopt, "aluco"}, ""},
         "aluco",
         R"({"class":"Aves","family":"Strigidae","kingdom":"Animalia","order":"Strigiformes","phylum":"Chordata","species":"aluco"})"},
        {{{std::nullopt, std::nullopt}, std::nullopt}, "?", "{}"},
        {{{"Animalia", ""}, "Thing"}, " (Thing)", R"({"kingdom":"Animalia","phylum":""})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bioclip::format_label(c.row), c.label);
        // nlohmann::json keeps object keys sorted, so the expected text is in alphabetical order
        // and not in rank order.
        EXPECT_EQ(bioclip::format_taxonomy(c.row).dump(), c.taxonomy);
    }
}

TEST(Catalog, DetectorFamilies) {
    struct Case {
        std::optional<std::string> cls, family;
        const char *expected;
    };
    // The class name is trimmed before it is compared. The family can override the class:
    // Halacaridae turns an arachnid into "aquatic". Actinopterygii and a taxon with no class at
    // all give "aquatic" as well.
    static const Case cases[] = {
        {" Aves ", std::nullopt, "bird"},
        {"Mammalia", "Canidae", "mammal"},
        {"Insecta", std::nullopt, "insect"},
        {"Arachnida", "Halacaridae", "aquatic"},
        {"Squamata", std::nullopt, "reptile"},
        {"Amphibia", std::nullopt, "reptile"},
        {"Actinopterygii", std::nullopt, "aquatic"},
        {std::nullopt, std::nullopt, "aquatic"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bioclip::family_of_taxon(c.cls, c.family), c.expected) << c.cls.value_or("-");
    // Matching ignores case, since "aves" in lower case gives the same family as "Aves".
    EXPECT_EQ(bioclip::family_of_class("aves"), "bird");
}

TEST(Catalog, SpeciesNumbers) {
    const std::vector<CatalogRow> catalog = {
        {{"Animalia", "C", "Aves", "P", "Paridae", "Parus", "major"}, std::nullopt},
        {{"Animalia", "C", "Aves", "P", "Paridae", "", "caeruleus"}, std::nullopt},
        {{"Animalia", "C", "Aves", "P", "Corvidae", "Corvus", "corax"}, std::nullopt},
        {{"Animalia", "C", "Aves", "P", "Paridae", "Parus", "major"}, "again"},
        {{"Animalia", "C", "Aves"}, std::nullopt},
    };
    // A species number is the row's position in the catalog, counted from one. Row 2 has an empty
    // genus and gets no entry, yet it still uses up its position, so Corvus corax is 3 and not 2.
    // The second Parus major in row 4 does not replace number 1, and the row with three ranks is
    // skipped. Reordering a catalog therefore changes its numbers.
    const auto dex = bioclip::build_dex(catalog);
    EXPECT_EQ(dex, (std::map<std::string, std::uint32_t>{{"Corvus corax", 3}, {"Parus major", 1}}));
}

} // namespace
