// The yearly recap over small stores: one detection per photo, the year, categories, top and
// rarest species, rank-level names, countries and the favourite place.
#include "core/share/recap_stats.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace recap_stats_test {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

// Gives each test its own migrated database. It throws because GoogleTest's ASSERT macros need a
// function returning void; a thrown exception still fails the running test.
db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

/// One candidate of class `cls` named `genus species`.
std::string candidate(const std::string& genus, const std::string& species, const std::string& cls,
                      const std::string& common = "") {
    // A JSON array with one object, whose taxonomy gives the class and the two halves of the
    // binomial. The arguments are pasted in without escaping, so they must not hold quotes or
    // backslashes.
    return R"([{"commonName":")" + common + R"(","taxonomy":{"class":")" + cls + R"(","genus":")" +
           genus + R"(","species":")" + species + R"("}}])";
}

// Unwraps two layers: the outer one carries a database error, the inner one is empty when no photo
// matches. Both throw here, so tests that expect an empty recap call recap_stats directly.
share::RecapStats recap_of(db::Connection& conn, std::optional<std::int32_t> year = std::nullopt) {
    auto recap = share::recap_stats(conn, year);
    if (!recap) throw std::runtime_error(recap.error().message);
    if (!*recap) throw std::runtime_error("no recap");
    return **recap;
}

TEST(RecapStats, NothingMatchesAndTheYear) {
    db::Connection conn = migrated();
    // An empty store is a success holding no recap, not an error.
    auto empty = share::recap_stats(conn, std::nullopt);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_FALSE(*empty);
    // Photos without capture dates: the recap of all years has year 0.
    add_detection(conn, add_photo(conn, {{"lr_id", "a"}}), {{"candidates", std::nullopt}});
    // The detection has no candidates and its photo no date, yet it still counts as a capture.
    EXPECT_EQ(recap_of(conn).year, 0);
    EXPECT_EQ(recap_of(conn).captures, 1u);
    // An undated photo belongs to no particular year, so asking for one finds nothing.
    EXPECT_FALSE(*share::recap_stats(conn, 2024));
    add_detection(conn, add_photo(conn, {{"lr_id", "b"}, {"captured_at", "2023-06-01 08:00:00"}}),
                  {});
    add_detection(conn, add_photo(conn, {{"lr_id", "c"}, {"captured_at", "2021-06-01 08:00:00"}}),
                  {});
    // Without a requested year the recap carries the later of the two capture years, although the
    // 2021 photo was added last.
    EXPECT_EQ(recap_of(conn).year, 2023);
    const share::RecapStats y2021 = recap_of(conn, 2021);
    EXPECT_EQ(y2021.year, 2021);
    // The undated photo and the one from 2023 stay out of a recap for 2021.
    EXPECT_EQ(y2021.captures, 1u);
}

TEST(RecapStats, AValidatedBoxRepresentsItsPhoto) {
    db::Connection conn = migrated();
    const auto photo = add_photo(conn, {{"lr_id", "a"}, {"country", "France"}});
    add_detection(conn, photo,
                  {{"state", "to_review"},
                   {"focus_score", 0.9},
                   {"candidates", candidate("Vulpes", "vulpes", "Mammalia", "Red Fox")}});
    // This box has the lowest focus of the three, 0.1 against 0.9 and 0.95, and still stands for
    // the photo: validation outranks sharpness.
    add_detection(conn, photo,
                  {{"state", "validated"},
                   {"focus_score", 0.1},
                   {"validated_species", "Pica pica (Magpie)"},
                   {"candidates", candidate("Vulpes", "vulpes", "Mammalia", "Red Fox")}});
    add_detection(conn, photo,
                  {{"state", "to_review"},
                   {"focus_score", 0.95},
                   {"candidates", candidate("Ardea", "cinerea", "Aves")}});
    const share::RecapStats recap = recap_of(conn);
    EXPECT_EQ(recap.captures, 1u);
    ASSERT_TRUE(recap.top_species);
    // The validated name wins over the candidate and is split at the bracket: the binomial before
    // it, the common name inside it.
    EXPECT_EQ(recap.top_species->sci, "Pica pica");
    EXPECT_EQ(recap.top_species->name, "Magpie");
    EXPECT_EQ(recap.top_species->count, 1u);
    // The category is the top candidate's class of the kept box.
    EXPECT_EQ(recap.top_category, "Mammalia");
    EXPECT_EQ(recap.countries, 1u);
}

TEST(RecapStats, ARejectedBoxCountsNothing) {
    db::Connection conn = migrated();
    // The sharper box was rejected: the other one represents the photo.
    const auto photo = add_photo(conn, {{"lr_id", "a"}, {"country", "France"}});
    // Higher focus and higher rarity than the other box, so if rejected boxes were let in, this
    // one would take both the top and the rarest species.
    add_detection(conn, photo,
                  {{"state", "rejected"},
                   {"focus_score", 0.9},
                   {"iucn_rarity_score", 0.9},
                   {"candidates", candidate("Felis", "silvestris", "Mammalia", "Wild Cat")}});
    add_detection(conn, photo,
                  {{"state", "to_review"},
                   {"focus_score", 0.2},
                   {"candidates", candidate("Parus", "major", "Aves", "Great Tit")}});
    // A photo holding only a rejected box is no capture.
    add_detection(conn, add_photo(conn, {{"lr_id", "b"}, {"country", "Spain"}}),
                  {{"state", "rejected"},
                   {"candidates", candidate("Felis", "silvestris", "Mammalia", "Wild Cat")}});
    const share::RecapStats recap = recap_of(conn);
    EXPECT_EQ(recap.captures, 1u);
    EXPECT_EQ(recap.species, 1u);
    // Spain is left out because its single photo holds nothing but a rejected box.
    EXPECT_EQ(recap.countries, 1u);
    ASSERT_TRUE(recap.top_species);
    EXPECT_EQ(recap.top_species->sci, "Parus major");
    ASSERT_TRUE(recap.rarest_species);
    EXPECT_EQ(recap.rarest_species->sci, "Parus major");
    EXPECT_EQ(recap.top_category, "Aves");
}

TEST(RecapStats, CategoriesTopRarestPlacesAndCountries) {
    db::Connection conn = migrated();
    // A null country or location leaves the column out of the insert, while an empty string is
    // stored as such. Neither counts as a country.
    struct Photo {
        const char* country;
        const char* location;
        const char* cls;
        const char* genus;
        const char* species;
        double rarity;
    };
    // Six classes (Aves 3, Mammalia 2, four with one photo); two species with two photos, the
    // rarest seen once; France and france are two countries.
    static const Photo photos[] = {
        {"France", "Camargue", "Aves", "Pica", "pica", 0.1},
        {"france", "Camargue", "Aves", "Pica", "pica", 0.1},
        {"Spain", "Doñana", "Aves", "Ardea", "cinerea", 0.1},
        {"Spain", "Doñana", "Mammalia", "Ardea", "cinerea", 0.0},
        {"", "", "Mammalia", "Lynx", "pardinus", 0.7},
        {nullptr, nullptr, "Reptilia", "Lacerta", "bilineata", 0.0},
        {nullptr, nullptr, "Insecta", "Papilio", "machaon", 0.0},
        {nullptr, nullptr, "Amphibia", "Bufo", "bufo", 0.0},
        {nullptr, nullptr, "Actinopterygii", "Salmo", "trutta", 0.0},
    };
    int n = 0;
    for (const Photo& p : photos) {
        // The counter gives each photo its own identifier, p0 to p8.
        Columns columns{{"lr_id", "p" + std::to_string(n++)}};
        if (p.country) columns.emplace_back("country", p.country);
        if (p.location) columns.emplace_back("location", p.location);
        add_detection(conn, add_photo(conn, columns),
                      {{"candidates", candidate(p.genus, p.species, p.cls)},
                       {"iucn_rarity_score", p.rarity}});
    }
    // A rank-level name: not counted as a species, yet the most photographed.
    for (int k = 0; k < 3; ++k)
        add_detection(conn, add_photo(conn, {{"lr_id", "t" + std::to_string(k)}}),
                      {{"state", "validated"}, {"validated_species", "Turdus sp."}});
    const share::RecapStats recap = recap_of(conn);
    // Nine photos from the table and three of "Turdus sp." make 12 captures.
    EXPECT_EQ(recap.captures, 12u);
    // Seven different binomials. Ardea cinerea counts once although its two photos carry different
    // classes, and "Turdus sp." is left out.
    EXPECT_EQ(recap.species, 7u);
    // France, france and Spain: names are compared with their case.
    EXPECT_EQ(recap.countries, 3u);
    // Six classes are present but five are listed. The size is asserted first because the loop
    // below indexes the list by the expected entries.
    ASSERT_EQ(recap.category_counts.size(), 5u);
    // Larger counts come first, and equal counts follow the label. Of the four classes with one
    // photo, Reptilia sorts last and is the one cut off.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"Aves", 3}, {"Mammalia", 2}, {"Actinopterygii", 1}, {"Amphibia", 1}, {"Insecta", 1}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(recap.category_counts[k].label, expected[k].first);
        EXPECT_EQ(recap.category_counts[k].count, expected[k].second);
    }
    EXPECT_EQ(recap.top_category, "Aves");
    ASSERT_TRUE(recap.top_species);
    // Top species counts photos by name, so the rank-level name leads with three although it adds
    // nothing to the species count.
    EXPECT_EQ(recap.top_species->sci, "Turdus sp.");
    EXPECT_EQ(recap.top_species->count, 3u);
    ASSERT_TRUE(recap.rarest_species);
    // Rarity decides here, not the number of photos: 0.7 is the highest score in the table.
    EXPECT_EQ(recap.rarest_species->sci, "Lynx pardinus");
    // Camargue and Doñana have two photos each: the smaller label in byte order wins.
    EXPECT_EQ(recap.favourite_spot, "Camargue");
}

TEST(RecapStats, EqualCountsGoToTheFirstBinomialAndZeroRaritiesToTheTopSpecies) {
    db::Connection conn = migrated();
    // Vulpes is inserted first, so the expected Ardea shows that ties follow the name and not the
    // order of insertion.
    for (const char* genus : {"Vulpes", "Ardea"})
        add_detection(conn, add_photo(conn, {{"lr_id", genus}}),
                      {{"candidates", candidate(genus, "x", "Aves")}});
    const share::RecapStats recap = recap_of(conn);
    // Both optionals are checked before they are dereferenced below.
    ASSERT_TRUE(recap.top_species && recap.rarest_species);
    EXPECT_EQ(recap.top_species->sci, "Ardea x");
    EXPECT_EQ(recap.top_species->name, "Ardea x"); // no common name: the binomial
    // Neither detection is given a rarity score, so nothing sets one apart as rare and the top
    // species is returned.
    EXPECT_EQ(recap.rarest_species->sci, "Ardea x");
    // No photo has a location, which gives an empty value and not an empty string.
    EXPECT_EQ(recap.favourite_spot, std::nullopt);
}

} // namespace recap_stats_test
