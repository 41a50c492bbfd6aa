// HomeIndex::build over generated and hand-made stores: shape, invariants, conversions, trace.
#include "desktop/home/home_index/home_index.hpp"

#include "core/species_current/species_current.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "desktop/tests/home/home_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace build_test {
using namespace server::home_index;
using testing_support::add_detection;
using testing_support::add_photo;

std::string text_of(const HomeIndex& ix, std::uint32_t id) {
    return id == NO_STR ? "<none>" : "'" + ix.strs.strs.at(id) + "'";
}

// NaN becomes a fixed word because rows are compared as text: two NaN doubles are never equal, but
// two "NaN" texts are. It also hides the sign of the NaN, which fmt would print.
std::string num(double v) {
    return std::isnan(v) ? "NaN" : fmt::format("{}", v);
}

/// Every row of the index as text, string ids replaced by their texts.
std::vector<std::string> rows_as_text(const HomeIndex& ix) {
    std::vector<std::string> out;
    // Comparing texts instead of ids means two builds may number their strings differently and
    // still count as equal.
    auto t = [&](std::uint32_t id) { return text_of(ix, id); };
    for (std::size_t p = 0; p < ix.photo_count(); ++p) {
        // The three flag bits are printed as 0 or 1 without spaces between them. The row ends with
        // the half-open detection range of the photo and its own position, so a shifted range or a
        // different photo order shows up as a text difference.
        out.push_back(fmt::format(
            "P {} {} {} {} {} {}{}{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}",
            ix.photo_id[p], ix.lr_id(p), ix.thumb_version[p], t(ix.catalog[p]), ix.captured_ms[p],
            int(bit(ix.session_start_known, p)), int(bit(ix.captured_after_session, p)),
            int(bit(ix.has_gps, p)), t(ix.lens[p]), t(ix.camera[p]), t(ix.country[p]),
            t(ix.country_code[p]), t(ix.place[p]), t(ix.place_key[p]), t(ix.place_qualified[p]),
            num(ix.lat[p]), num(ix.lon[p]), ix.rating[p], t(ix.color_label[p]), t(ix.format[p]),
            num(ix.focal_mm[p]), t(ix.rel_dir[p]), ix.session_id[p], num(ix.iso[p]),
            ix.det_start[p], ix.det_start[p + 1], p));
    }
    for (std::size_t k = 0; k < ix.detection_count(); ++k) {
        // det_group holds a position in groups, and the entry there holds string ids. The row
        // prints the three texts, not the position, so the order in which groups were collected
        // doesn't matter to the comparison.
        const auto& g = ix.groups[ix.det_group[k]];
        out.push_back(fmt::format(
            "D {} {} {} {} {} {}/{}/{} {} {} {} {} {} {} {} {} {} {},{},{},{} {}", ix.det_photo[k],
            num(ix.det_conf[k]), int(ix.det_flags[k]), t(ix.species[k]), t(ix.det_key[k]), t(g[0]),
            t(g[1]), t(g[2]), t(ix.tax_order[k]), t(ix.common_name[k]), t(ix.breed[k]),
            t(ix.breed_lower[k]), num(ix.cover_score[k]), num(ix.aesthetics[k]),
            num(ix.iucn_score[k]), int(ix.iucn_code[k]), t(ix.focus_label[k]), num(ix.bbox[k][0]),
            num(ix.bbox[k][1]), num(ix.bbox[k][2]), num(ix.bbox[k][3]), num(ix.top_conf[k])));
    }
    return out;
}

// A failed ASSERT in this helper returns only from the helper; the calling test goes on. The two
// size checks come first because the loops below read det_start[p + 1] for the last photo too.
void expect_invariants(const HomeIndex& ix) {
    const std::size_t n = ix.photo_count();
    const std::size_t m = ix.detection_count();
    ASSERT_EQ(ix.lr_id_ends.size(), n + 1);
    ASSERT_EQ(ix.det_start.size(), n + 1);
    // Starting at 0 and ending at the detection count, the offsets cover the whole detection
    // table, with no rows before the first photo or after the last.
    EXPECT_EQ(ix.det_start.front(), 0u);
    EXPECT_EQ(ix.det_start.back(), m);
    // The strict comparison rules out duplicate ids as well as wrong order. Starting at 1 leaves
    // nothing to compare for an empty index or a single photo.
    for (std::size_t p = 1; p < n; ++p) EXPECT_LT(ix.photo_id[p - 1], ix.photo_id[p]);
    // Checks the two directions against each other: a detection found through its photo's range
    // must name that same photo in det_photo.
    for (std::size_t p = 0; p < n; ++p)
        for (std::uint32_t k = ix.det_start[p]; k < ix.det_start[p + 1]; ++k)
            ASSERT_EQ(ix.det_photo[k], p);
    // An id is either NO_STR or a valid position in the string table, which is what text_of relies
    // on when it looks the text up.
    for (auto* column : {&ix.catalog, &ix.lens, &ix.place_key, &ix.species, &ix.det_key,
                         &ix.breed_lower, &ix.focus_label})
        for (std::uint32_t id : *column) ASSERT_TRUE(id == NO_STR || id < ix.strs.size());
    for (auto* column : {&ix.det_conf, &ix.cover_score, &ix.iucn_score})
        EXPECT_EQ(column->size(), m);
    // One bit per photo in 64-bit words, rounded up: 1000 photos need 1063 / 64 = 16 words, and 0
    // photos need 63 / 64 = 0.
    EXPECT_EQ(ix.has_gps.size(), (n + 63) / 64);
}

TEST(HomeIndexBuild, EmptyDatabase) {
    auto conn = home_store::migrated_store();
    auto ix = HomeIndex::build(conn, 5);
    ASSERT_TRUE(ix) << ix.error().message;
    EXPECT_EQ(ix->photo_count(), 0u);
    EXPECT_EQ(ix->detection_count(), 0u);
    // The offset columns have one entry more than there are photos, so an empty index still holds
    // the single 0, whereas per-photo columns are empty.
    EXPECT_EQ(ix->lr_id_ends, std::vector<std::uint32_t>{0});
    EXPECT_EQ(ix->det_start, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(ix->has_gps.empty());
    EXPECT_TRUE(ix->groups.empty());
    EXPECT_EQ(ix->gen, 5u);
}

TEST(HomeIndexBuild, LibraryIsTheSameWithOneAndEightWorkers) {
    auto conn = home_store::migrated_store();
    testing_support::generate_library(conn, 1000, 1600);
    // The map is read from the store, so it is loaded after the library has been generated, and
    // installed before either build so that both apply the same renames.
    species_current::install(species_current::CurrentMap::load(conn));
    auto one = HomeIndex::build_with(conn, 1, 1);
    auto eight = HomeIndex::build_with(conn, 1, 8);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_TRUE(eight) << eight.error().message;
    expect_invariants(*one);
    expect_invariants(*eight);
    EXPECT_EQ(one->photo_count(), 1000u);
    // Detections without photo are left out.
    EXPECT_LT(one->detection_count(), 1600u);
    EXPECT_GT(one->detection_count(), 1500u);
    EXPECT_EQ(rows_as_text(*one), rows_as_text(*eight));
    // The renames reach both the species and the key.
    EXPECT_TRUE(one->strs.id("Pica serica"));
    // The lookup covers the whole string table, so the old name must not survive in any column
    // that stores its texts there.
    EXPECT_FALSE(one->strs.id("Pica pica"));
    // The installed map isn't tied to this test's connection, so an empty one is put in its place
    // for the tests that follow.
    species_current::install(species_current::CurrentMap{});
}

TEST(HomeIndexBuild, ConversionsOfOnePhotoAndItsDetections) {
    auto conn = home_store::migrated_store();
    // Session 2 has no start time, which is the case behind the cleared session_start_known bit of
    // photo c.
    home_store::run(conn, "INSERT INTO sessions (id, started_at) VALUES "
                          "(1, TIMESTAMP '2024-05-01 08:00:00'), (2, NULL)");
    // Photos a and b share the place name Paris but differ in country code, so their keys need the
    // code to stay apart. The code is given in lower case here and is expected in upper case.
    const auto fr = add_photo(conn, {{"lr_id", "a"}, {"location", "Paris"}, {"country", "France"},
                                     {"country_code", "fr"}, {"session_id", 1},
                                     {"captured_at", "2024-05-02 08:00:00"},
                                     {"lr_path", "C:\\x\\a.NEF"}, {"iso", "ISO 800"},
                                     {"lat", 48.85}, {"lon", 2.35}});
    const auto us = add_photo(conn, {{"lr_id", "b"}, {"location", "Paris"}, {"country", "USA"},
                                     {"country_code", "US"}, {"session_id", 1},
                                     {"captured_at", "2024-05-02 08:00:00.001"},
                                     {"lens", "RF 800"}, {"color_label", "Red"},
                                     {"rel_dir", "x"}, {"rating", 3}, {"edited", true}});
    add_photo(conn, {{"lr_id", "c"}, {"location", "Arles"}, {"country_code", "FR"},
                     {"session_id", 2}, {"lat", 95.0}, {"lon", 2.0}});
    const std::string cands = testing_support::sample_candidates(0);
    const auto d2 = add_detection(conn, fr, {{"iucn_rarity_score", 0.8498}, {"candidates", cands}});
    const auto d1 = add_detection(conn, fr, {{"iucn_rarity_score", 0.8499}, {"state", "Validated"}});
    add_detection(conn, us, {{"state", "rejected"}, {"breed", "Épagneul"}, {"animal_class", "bird"},
                             {"aesthetics_score", 2.5}});
    // The names run against the id order: d2 is inserted first and gets the smaller id. Rows 0 and
    // 1 below are therefore d2 and d1, and this assertion secures that mapping.
    ASSERT_LT(d2, d1);
    auto ix = HomeIndex::build_with(conn, 1, 3);
    ASSERT_TRUE(ix) << ix.error().message;
    expect_invariants(*ix);
    // The checks below address photos by position 0 to 2, so the count has to hold before they
    // run.
    ASSERT_EQ(ix->photo_count(), 3u);
    const auto& s = ix->strs;
    // Photo a: NULL colour label and folder are the empty text, NULL lens has no value.
    EXPECT_EQ(ix->color_label[0], *s.id(""));
    EXPECT_EQ(ix->rel_dir[0], *s.id(""));
    EXPECT_EQ(ix->lens[0], NO_STR);
    EXPECT_EQ(ix->color_label[1], *s.id("red"));
    EXPECT_EQ(text_of(*ix, ix->place_key[0]), "'Paris (FR)'");
    EXPECT_EQ(text_of(*ix, ix->place_key[1]), "'Paris (US)'");
    // Arles occurs in one country only, so its key stays plain, while place_qualified carries the
    // code regardless.
    EXPECT_EQ(text_of(*ix, ix->place_key[2]), "'Arles'");
    EXPECT_EQ(text_of(*ix, ix->place_qualified[2]), "'Arles (FR)'");
    EXPECT_EQ(text_of(*ix, ix->format[0]), "'RAW'");
    // The number is taken out of the text "ISO 800"; photo c has no ISO text and gets NaN instead
    // of 0.
    EXPECT_DOUBLE_EQ(ix->iso[0], 800);
    EXPECT_TRUE(std::isnan(ix->iso[2]));
    EXPECT_TRUE(bit(ix->has_gps, 0));
    EXPECT_FALSE(bit(ix->has_gps, 1));
    EXPECT_FALSE(bit(ix->has_gps, 2)); // latitude out of range
    // Exactly one day after the session start is not after it; one millisecond more is.
    EXPECT_TRUE(bit(ix->session_start_known, 0));
    // Photo a lies 86,400,000 ms after the session start and photo b 86,400,001 ms, so the pair
    // pins the limit as a strict "more than one day".
    EXPECT_FALSE(bit(ix->captured_after_session, 0));
    EXPECT_TRUE(bit(ix->captured_after_session, 1));
    EXPECT_FALSE(bit(ix->session_start_known, 2));
    // Detections of photo a in ascending id, whatever the insert order.
    ASSERT_EQ(ix->det_start, (std::vector<std::uint32_t>{0, 2, 3, 3}));
    EXPECT_EQ(ix->iucn_code[0], 2); // 0.8498 → EN (inserted first, smaller id)
    EXPECT_EQ(ix->iucn_code[1], 1); // 0.8499 → CR
    EXPECT_EQ(ix->det_flags[1], DET_NO_ANIMAL_CLASS); // "Validated" is not a state
    // A candidates list is enough to count as identified, even without a state. Row 1 has neither
    // a candidates list nor a recognised state, so only the missing animal class is flagged there.
    EXPECT_EQ(ix->det_flags[0], DET_IDENTIFIED | DET_NO_ANIMAL_CLASS);
    EXPECT_EQ(ix->det_flags[2], DET_REJECTED);
    EXPECT_EQ(text_of(*ix, ix->det_key[0]), "'Circus hudsonius'");
    // The first letter is outside ASCII, so a lowercase conversion that handles only A to Z would
    // fail here.
    EXPECT_EQ(text_of(*ix, ix->breed_lower[2]), "'épagneul'");
    EXPECT_EQ(text_of(*ix, ix->common_name[0]), "'Northern Harrier'");
    EXPECT_NEAR(ix->top_conf[0], 0.9, 1e-9);
    // Row 1 was stored without candidates, so there is no best candidate to take a confidence
    // from; the missing value is NaN, not 0.
    EXPECT_TRUE(std::isnan(ix->top_conf[1]));
    EXPECT_TRUE(std::isnan(ix->det_conf[0]));
    EXPECT_FLOAT_EQ(ix->cover_score[2], 312.5f); // rating x 100 + 10 edited + aesthetics
    EXPECT_FLOAT_EQ(ix->aesthetics[2], 2.5f);
}

TEST(HomeIndexBuild, TraceWritesThreePhaseLines) {
    auto conn = home_store::migrated_store();
    testing_support::ScopedEnv env;
    env.set("WRENLO_HOMEIDX_TRACE", "");
    testing::internal::CaptureStderr();
    auto ix = HomeIndex::build(conn, 1);
    // Reading the capture also ends it. This happens before the first assertion, so a failed build
    // can't leave stderr redirected for later tests.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ix);
    EXPECT_NE(err.find("  photos read "), std::string::npos) << err;
    EXPECT_NE(err.find("  detections read "), std::string::npos) << err;
    EXPECT_NE(err.find("  grouped "), std::string::npos) << err;
    EXPECT_NE(err.find(" ms\n"), std::string::npos) << err;
}

} // namespace build_test
