// Shots from browse records: the representative detection, the five orders with undated photos
// last, the page limit and total, the identification confidence, the species of one photo and
// the species count.
#include "core/collections/browse_results.hpp"
#include "core/collections/shot_rows.hpp"
#include "core/collections/species_in_photo.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace shot_rows_test {
namespace {

using collections::BrowseFilter;
using collections::BrowseOrder;
using collections::ShotRaw;

// The confidence is inserted as bare JSON, so a caller can pass a number, null or a text with its
// own quotes. The names are not escaped and must not contain quotes or backslashes.
std::string candidate(const char* genus, const char* epithet, const char* common,
                      const char* confidence = "0.73") {
    return std::string(R"([{"commonName":")") + common + R"(","confidence":)" + confidence +
           R"(,"taxonomy":{"class":"Mammalia","order":"Carnivora","family":"Canidae","genus":")" +
           genus + R"(","species":")" + epithet + R"("}}])";
}

// A record that is valid as it stands, unconfirmed and with one candidate. The tests change only
// the fields they are about.
ShotRaw raw(const char* lr_id, std::optional<std::string> captured_at = std::nullopt) {
    ShotRaw out;
    out.lr_id = lr_id;
    out.state = "to_review";
    out.candidates = candidate("Vulpes", "vulpes", "Red Fox");
    out.captured_at = std::move(captured_at);
    return out;
}

std::vector<std::string> ids_of(const std::vector<collections::ShotRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.lr_id);
    return out;
}

TEST(ShotRows, RepresentativeByQuality) {
    // Both records carry the id "p", so they compete to represent one photo. Confirmation ranks
    // before the score: the validated box with 0.2 beats the unconfirmed one with 0.9.
    ShotRaw unconfirmed = raw("p");
    unconfirmed.aesthetics_score = 0.9f;
    unconfirmed.detection_id = 1;
    ShotRaw confirmed = raw("p");
    confirmed.state = "validated";
    confirmed.aesthetics_score = 0.2f;
    confirmed.detection_id = 2;
    // The total counts photos, not detections: two records give 1.
    auto [rows, total] = collections::shots_from_raws_with_total({unconfirmed, confirmed}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(rows[0].detection_id, 2);
    EXPECT_TRUE(rows[0].confirmed);

    // Equal keys: the first read stays; a NaN never wins.
    ShotRaw nan = raw("p");
    // Neither box is confirmed here, so the score is what decides between them.
    nan.aesthetics_score = std::nanf("");
    nan.detection_id = 3;
    auto [tied, _] = collections::shots_from_raws_with_total({unconfirmed, nan}, {});
    EXPECT_EQ(tied[0].detection_id, 1);
}

TEST(ShotRows, OrdersPutUndatedLast) {
    struct Case {
        BrowseOrder order;
        std::vector<std::string> expected;
    };
    // Rarity starts with the undated photo because its score of 0.9 comes first, and the date only
    // orders the other two. Best puts the edited photo before the one with an aesthetics score of
    // 0.8, and the photo with neither comes last.
    static const Case cases[] = {
        {BrowseOrder::Newest, {"b2021", "a2019", "undated"}},
        {BrowseOrder::Oldest, {"a2019", "b2021", "undated"}},
        // Absent and 0 ratings are alike, then newest first.
        {BrowseOrder::Rating, {"b2021", "a2019", "undated"}},
        {BrowseOrder::Rarity, {"undated", "b2021", "a2019"}},
        {BrowseOrder::Best, {"a2019", "b2021", "undated"}},
    };
    for (const Case& c : cases) {
        // Each photo holds the one advantage that a certain order looks at: the undated one its
        // rarity, the older one its edit, the newer one its score.
        ShotRaw undated = raw("undated");
        undated.iucn_rarity_score = 0.9f;
        ShotRaw older = raw("a2019", "2019-06-01 08:00:00");
        older.rating = 0;
        older.edited = true;
        ShotRaw newer = raw("b2021", "2021-06-01 08:00:00");
        newer.aesthetics_score = 0.8f;
        BrowseFilter filter;
        filter.order = c.order;
        // The input order a2019, undated, b2021 equals none of the expected orders, so a sort that
        // did nothing would fail in each case.
        auto [rows, total] =
            collections::shots_from_raws_with_total({older, undated, newer}, filter);
        EXPECT_EQ(ids_of(rows), c.expected) << static_cast<int>(c.order);
        EXPECT_EQ(total, 3u);
    }
}

TEST(ShotRows, LimitKeepsTheTotal) {
    // A limit of 0 means no rows, not no limit, and 5 returns the three there are. The total is
    // taken before the cut and stays 3.
    static const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 0}, {2, 2}, {5, 3}};
    for (auto [limit, rows_expected] : cases) {
        BrowseFilter filter;
        filter.limit = limit;
        auto [rows, total] = collections::shots_from_raws_with_total(
            {raw("x", "2020-01-01 00:00:00"), raw("y"), raw("z", "2021-01-01 00:00:00")}, filter);
        EXPECT_EQ(rows.size(), rows_expected) << limit;
        EXPECT_EQ(total, 3u) << limit;
    }
}

TEST(ShotRows, IdentificationConfidenceAndEmptyPhoto) {
    struct Case {
        const char* confidence;
        std::optional<float> conf;
    };
    // Only a JSON number counts as a confidence, integers included. The text "0.73" is not
    // converted and gives none.
    static const Case cases[] = {
        {"0.73", 0.73f}, {"1", 1.0f}, {R"("0.73")", std::nullopt}, {"null", std::nullopt}};
    for (const Case& c : cases) {
        ShotRaw r = raw("p");
        r.candidates = candidate("Vulpes", "vulpes", "Red Fox", c.confidence);
        // A missing confidence must not disturb the rest of the row: class, name and label are
        // still read from the same candidate.
        auto [rows, _] = collections::shots_from_raws_with_total({r}, {});
        EXPECT_EQ(rows[0].conf, c.conf) << c.confidence;
        EXPECT_EQ(rows[0].top_class, "Mammalia");
        EXPECT_EQ(rows[0].sci, "Vulpes vulpes");
        EXPECT_EQ(rows[0].label, "Red Fox");
    }
    // Without candidates the class is empty and the species list has no entries, but the row is
    // still returned. File name and folder come from the path alone.
    ShotRaw empty = raw("e");
    empty.state = "";
    empty.candidates = "[]";
    empty.lr_path = "/photos/2024/a.CR3";
    auto [rows, _] = collections::shots_from_raws_with_total({empty}, {});
    EXPECT_EQ(rows[0].top_class, "");
    EXPECT_FALSE(rows[0].conf);
    EXPECT_FALSE(rows[0].confirmed);
    EXPECT_TRUE(rows[0].species.empty());
    EXPECT_EQ(rows[0].filename, "a.CR3");
    EXPECT_EQ(rows[0].dir, "/photos/2024");
}

TEST(SpeciesInPhoto, OneEntryPerSpecies) {
    // All three boxes are Canis lupus and differ only in breed, so they fall into one entry with a
    // count of 3. Breeds are listed in the order they are met, and the box without one adds to the
    // count only.
    ShotRaw labrador = raw("p");
    labrador.candidates = candidate("Canis", "lupus", "Dog");
    labrador.breed = "Labrador";
    labrador.bbox = std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f};
    ShotRaw beagle = labrador;
    beagle.breed = "Beagle";
    ShotRaw plain = labrador;
    plain.breed.reset();
    // The second argument is the index of the representative row, which is visited before the
    // others.
    auto species = collections::species_in_photo({labrador, beagle, plain}, 0);
    ASSERT_EQ(species.size(), 1u);
    EXPECT_EQ(species[0].count, 3u);
    EXPECT_EQ(species[0].breeds, (std::vector<std::string>{"Labrador", "Beagle"}));
    EXPECT_EQ(species[0].breed, "Labrador");
    EXPECT_EQ(species[0].ranks, (std::vector<std::string>{"Mammalia", "Carnivora", "Canidae"}));
    EXPECT_TRUE(species[0].bbox);

    // Same binomial under two labels: the first visited box names the entry; an empty
    // representative adds nothing, so the next row's species leads.
    ShotRaw nothing = raw("p");
    nothing.candidates = "[]";
    ShotRaw validated = raw("p");
    validated.state = "validated";
    validated.species = "Vulpes vulpes (Fox)";
    // The ranks are present but empty, which must count the same as missing.
    validated.validated_taxonomy = R"({"class":"","order":"","family":""})";
    ShotRaw dog = labrador;
    // Row 3 is visited first and has no species, so the dog in row 0 leads. The validated fox
    // comes next and sets the label "Fox". The plain record raises the count of that entry to 2,
    // and its own "Red Fox" is not used.
    auto mixed = collections::species_in_photo({dog, validated, raw("p"), nothing}, 3);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].binomial, "Canis lupus");
    EXPECT_EQ(mixed[1].label, "Fox");
    EXPECT_EQ(mixed[1].count, 2u);
    EXPECT_EQ(mixed[1].ranks, (std::vector<std::string>{"Mammalia", "Carnivora", "Canidae"}))
        << "empty validated ranks fall back to the first candidate";
}

TEST(SpeciesCount, RankLevelNamesLeftOut) {
    ShotRaw merula = raw("p");
    merula.state = "validated";
    merula.species = "Turdus merula (Blackbird)";
    ShotRaw genus = merula;
    // "Turdus sp." names a genus only. If it counted as a species, the result below would be 2.
    genus.species = "Turdus sp.";
    ShotRaw unnamed = raw("q");
    unnamed.candidates = "[]";
    // The repeated blackbird counts once, and neither the genus-level name nor the empty list adds
    // anything.
    EXPECT_EQ(collections::distinct_species_from_raws({merula, merula, genus, unnamed}), 1u);

    // Only the top candidate names a record, whatever its texts hold; a broken list names none.
    ShotRaw fox = raw("r");
    // The common name holds escaped quotes, a bracket and a brace, which must not be taken for the
    // end of the first element. The second candidate, Canis lupus, must not be counted.
    fox.candidates = R"([{"commonName":"A \"]\" {b","taxonomy":{"genus":"Vulpes","species":)"
                     R"("vulpes"}},{"taxonomy":{"genus":"Canis","species":"lupus"}}])";
    ShotRaw broken = raw("s");
    // The first element is complete, but the list is never closed, so the whole text is refused.
    // Blackbird and fox make 2; reading Canis lupus here would make 3.
    broken.candidates = R"([{"taxonomy":{"genus":"Canis","species":"lupus"}},)";
    EXPECT_EQ(collections::distinct_species_from_raws({merula, fox, broken}), 2u);
}

} // namespace
} // namespace shot_rows_test
