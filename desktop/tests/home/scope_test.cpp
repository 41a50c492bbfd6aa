// Scope evaluation over a small hand-made index: the forms it declines, folder and focal
// bounds, the per-photo counts, the identification bound, the memo's emptying, the helpers.
#include "desktop/home/home_index/scope.hpp"

#include "desktop/store_views/card_scope.hpp"
#include "desktop/tests/home/home_store.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace scope_test {
using namespace server::home_index;
using server::CardScope;
using testing_support::add_detection;
using testing_support::add_photo;

// Lowest rtdetr_confidence at which a box counts for its photo; the 0.2 box of day1 lies below it.
constexpr float FLOOR = 0.5f;

// Builds a candidates text holding one identification. The names go in unescaped, so they must
// contain no quotes or backslashes. The confidence here belongs to the identification, not to the
// box.
std::string one_candidate(const char* genus, const char* species, double confidence) {
    return std::string("[{\"label\":\"") + genus + " " + species +
           "\",\"confidence\":" + std::to_string(confidence) +
           ",\"taxonomy\":{\"kingdom\":\"Animalia\",\"class\":" +
           "\"Aves\",\"family\":\"F\",\"genus\":\"" + genus + "\",\"species\":\"" + species +
           "\"}}]";
}

// One store and one index are built for the whole suite, and the tests rely on the order of
// insertion: trip, trip2, day1 and bare are photos 0 to 3.
class ScopeSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        conn_ = new db::Connection(home_store::migrated_store());
        auto& c = *conn_;
        auto photo = [&](const char* lr_id, testing_support::Columns more) {
            more.emplace_back("lr_id", lr_id);
            return add_photo(c, more);
        };
        // top is the candidate's confidence, which ident_conf is compared with; conf is the box's
        // own and by default lies above FLOOR.
        auto det = [&](std::int64_t p, const char* state, const char* genus, const char* sp,
                       double top, std::optional<double> conf = 0.9) {
            add_detection(c, p,
                          {{"state", state},
                           {"animal_class", "bird"},
                           {"rtdetr_confidence", conf},
                           {"candidates", one_candidate(genus, sp, top)}});
        };
        // Folder and focal length; two boxes of one species and a rejected one of another.
        const auto trip = photo("trip", {{"rel_dir", "2024/trip"},
                                         {"focal_mm", 399.5},
                                         {"captured_at", "2024-02-10 08:00:00"}});
        det(trip, "to_review", "Pica", "pica", 0.9);
        det(trip, "to_review", "Pica", "pica", 0.9);
        // A rejected box counts neither as a species nor as an individual, so trip ends with one
        // species and two individuals.
        det(trip, "rejected", "Ardea", "cinerea", 0.9);
        // Two species, one of them validated.
        const auto trip2 = photo("trip2", {{"rel_dir", "2024/trip2"}, {"focal_mm", 400.5}});
        det(trip2, "validated", "Pica", "pica", 0.7);
        det(trip2, "to_review", "Ardea", "cinerea", 0.9);
        // Below: a second species only under the floor.
        const auto day1 = photo("day1", {{"rel_dir", "2024/trip/day1"}, {"focal_mm", 400.6}});
        det(day1, "to_review", "Pica", "pica", 0.75);
        det(day1, "to_review", "Ardea", "cinerea", 0.9, 0.2);
        // Has no detections: an unfiltered photo set includes it, while the retained set does not.
        photo("bare", {});
        auto built = HomeIndex::build(c, 1);
        ASSERT_TRUE(built) << built.error().message;
        index_ = new HomeIndex(std::move(*built));
    }
    static void TearDownTestSuite() {
        delete index_;
        delete conn_;
    }

    /// The lr_ids of a photo set.
    static std::vector<std::string> names(const Bits& bits) {
        std::vector<std::string> out;
        // Bit p of a set stands for photo p of the index.
        for_each_bit(bits, [&](std::size_t p) { out.emplace_back(index_->lr_id(p)); });
        return out;
    }
    static std::optional<std::vector<std::string>>
    photos_of(const std::map<std::string, std::string>& params) {
        // No set at all means that the index declines this form of scope. It must stay apart from
        // an empty list, which means that the scope was evaluated and no photo matched.
        auto set = photo_set(*index_, CardScope::from_params(params), FLOOR);
        if (!set) return std::nullopt;
        return names(*set);
    }

    static inline db::Connection* conn_ = nullptr;
    static inline HomeIndex* index_ = nullptr;
};

TEST_F(ScopeSets, PhotoFiltersAndTheFormsDeclined) {
    using Names = std::vector<std::string>;
    struct Case {
        std::map<std::string, std::string> params;
        std::optional<Names> photos;
    };
    // The folder 2024/trip takes in its subfolder day1 but not trip2, which merely starts with the
    // same letters. Focal length 400 accepts 399.5 and 400.5 but not 400.6, so half a millimetre
    // either way is included. Two species are found on trip2 alone: trip has its second one
    // rejected and day1 has it under the floor. Photos without a capture time drop out once a
    // valid day bound is set.
    const Case cases[] = {
        {{}, Names{"trip", "trip2", "day1", "bare"}},
        {{{"from", "2024-02-30"}}, Names{"trip", "trip2", "day1", "bare"}}, // no day: no filter
        {{{"dir", "2024_trip"}}, std::nullopt},
        {{{"dir", "2024%"}}, std::nullopt},
        {{{"dir", "2024/trip"}}, Names{"trip", "day1"}},
        {{{"from", "2024-02-01"}, {"to", "2024-02-29"}}, Names{"trip"}},
        {{{"catalog", "nowhere"}}, Names{}},
        {{{"focal_op", "="}, {"focal_min", "400"}}, Names{"trip", "trip2"}},
        {{{"species_count", ">=:2"}}, Names{"trip2"}},
        {{{"individuals", ">=:2"}}, Names{"trip", "trip2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(photos_of(c.params), c.photos) << c.params.size();
}

TEST_F(ScopeSets, DetectionFiltersAndTheIdentificationBound) {
    const CardScope none = CardScope::from_params({});
    // Without a filter on detections both calls give no mask, meaning no restriction; an empty
    // mask would shut every photo out.
    EXPECT_FALSE(det_mask(*index_, none));
    EXPECT_FALSE(exists_det(*index_, none, FLOOR));
    EXPECT_EQ(names(*retained(*index_, FLOOR)),
              (std::vector<std::string>{"trip", "trip2", "day1"}));

    // 0.75 falls short of 0.8; the validated box passes whatever its candidate says.
    const CardScope bound = CardScope::from_params({{"ident_conf", "0.8"}});
    auto mask = det_mask(*index_, bound);
    ASSERT_TRUE(mask);
    // det_start[p] is the first detection of photo p, and detections follow their ids. Both picks
    // thus depend on the order of the det calls in the set-up: the 0.75 box comes first on day1,
    // the validated 0.7 box first on trip2.
    const std::uint32_t day1_first = index_->det_start[2];
    const std::uint32_t trip2_validated = index_->det_start[1];
    EXPECT_FALSE(bit(**mask, day1_first));
    EXPECT_TRUE(bit(**mask, trip2_validated));
    // day1 keeps only its faint second box, which the EXISTS floor leaves out.
    EXPECT_EQ(names(*exists_det(*index_, bound, FLOOR)),
              (std::vector<std::string>{"trip", "trip2"}));
}

TEST_F(ScopeSets, TheMemoEmptiesPastItsLimit) {
    HomeIndex index = HomeIndex::empty(1);
    int computed = 0;
    auto fill = [&](int k) {
        // The callback runs only when the key is not held, so computed counts the misses.
        return memoised(index, "k" + std::to_string(k), [&] {
            ++computed;
            return Bits{};
        });
    };
    for (int k = 0; k < 256; ++k)
        fill(k);
    EXPECT_EQ(index.memo.size(), 256u);
    fill(0);
    EXPECT_EQ(computed, 256); // still held
    fill(256);
    EXPECT_EQ(index.memo.size(), 1u); // the 257th set emptied the memo first
    fill(0);
    // 256 first fills, one for k256, and one more for k0, whose set went with the others.
    EXPECT_EQ(computed, 258);
}

TEST(ScopeDays, DaysAndSectionCodes) {
    EXPECT_EQ(parse_day("1970-01-01"), 0);
    // 54 years of 365 days plus 13 leap days make 19723 for 2024-01-01; 31 and 28 more give 19782.
    EXPECT_EQ(parse_day("2024-02-29"), 19782);
    EXPECT_EQ(parse_day("1969-12-31"), -1);
    for (const char* bad : {"2024-02-30", "2023-02-29", "1900-02-29", "2024-13-01", "2024-1-01",
                            "2024/01/01", "2024-01-00", ""})
        EXPECT_FALSE(parse_day(bad)) << bad;
    // 2000 is a leap year because 400 divides it, unlike 1900 in the list above.
    EXPECT_EQ(parse_day("2000-02-29"), 11016);
    EXPECT_EQ(sect_code("bird"), 1);
    EXPECT_EQ(sect_code("aquatic"), 5);
    // Codes match by exact case, and an unknown name gets the same 0 as a missing one.
    EXPECT_EQ(sect_code("Bird"), 0);
    EXPECT_EQ(sect_code(std::nullopt), 0);
}

} // namespace scope_test
