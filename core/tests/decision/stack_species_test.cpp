// Species across a stack: half-precision embeddings and their table, box links and gaps, the
// tracker's crowding, gaps and assignment, and the helpers of the stack vote.
#include "core/stack_species/stack_species.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace stack_species_test {

using stack_species::Box;
using stack_species::MemberDet;

// Pins the numeric, storage and tracking results of the stack-species functions on inputs small
// enough to work out by hand. Tests that need a database build their own Store, whose connection
// is opened on the in-memory database declared before it, so the order of those two members
// matters. Tracker tests make detections with det, pass them with the image ids to plan_tracks and
// unwrap the variant with plans_of. Members of a plan are positions in the vector passed in, not
// detection ids. The vote tests use plain vectors and JSON strings.
struct Store {
    db::Database database = *testing_support::open_migrated_memory();
    db::Connection conn = *db::Connection::connect(database);
};

// The default embedding makes a detection eligible for tracking; a test that wants an ineligible
// one resets it or sets manual. The raw string needs the j delimiter because the label itself
// contains a closing bracket followed by a quote, which would end a plain raw literal.
MemberDet det(std::int64_t id, std::int64_t image, Box box,
              std::string candidates = R"j([{"label":"Felis catus (Cat)"}])j") {
    MemberDet m;
    m.id = id;
    m.image_id = image;
    m.box = box;
    m.candidates = std::move(candidates);
    m.embedding = std::vector<float>{1.0f};
    return m;
}

// Returns a reference into the variant, so the caller must keep the variant alive or copy the
// plans in the same expression. When the stack was refused, the test is marked failed and an empty
// list comes back, so a later size check fails cleanly.
const std::vector<stack_species::TrackPlan>& plans_of(
    const std::variant<std::vector<stack_species::TrackPlan>, stack_species::Crowded>& result) {
    // Static, because the reference returned on refusal must stay valid after the function ends.
    static const std::vector<stack_species::TrackPlan> none;
    const auto* plans = std::get_if<std::vector<stack_species::TrackPlan>>(&result);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a reference does not allow.
    EXPECT_NE(plans, nullptr) << "the stack was refused";
    return plans ? *plans : none;
}

} // namespace stack_species_test

using namespace stack_species_test;

TEST(StackEmbeddings, HalfPrecisionBytes) {
    struct Case {
        float value;
        std::uint8_t lo, hi;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Bytes are stored low first, so 1.0 (0x3C00) becomes 00 3C. The value 0.1 becomes 0x2E66,
    // which is (1 + 614/1024) / 16 = 0.0999755859375. The largest finite half is 65504; 65520 lies
    // midway between it and 65536 and rounds to infinity. Negative zero keeps its sign bit.
    static const Case cases[] = {
        {1.0f, 0x00, 0x3C},      {-2.0f, 0x00, 0xC0},     {0.1f, 0x66, 0x2E},
        {65520.0f, 0x00, 0x7C},  {1e6f, 0x00, 0x7C},      {-inf, 0x00, 0xFC},
        {65504.0f, 0xFF, 0x7B},  {5.9604645e-8f, 0x01, 0x00}, // smallest subnormal
        {2.9802322e-8f, 0x00, 0x00},                          // half of it, ties to even: zero
        {-0.0f, 0x00, 0x80},
    };
    for (const auto& c : cases) {
        const auto bytes = stack_species::encode_embedding(std::span<const float>(&c.value, 1));
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], c.lo) << c.value;
        EXPECT_EQ(bytes[1], c.hi) << c.value;
    }
    // NaN is kept out of the table because it compares unequal to itself and its exact bits are
    // not fixed here; only a NaN coming back is required.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto nan_bytes = stack_species::encode_embedding(std::span<const float>(&nan, 1));
    const auto back = stack_species::decode_embedding(nan_bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan(back->front()));

    const std::vector<std::uint8_t> one = {0x00, 0x3C, 0x66, 0x2E};
    const auto decoded = stack_species::decode_embedding(one);
    ASSERT_TRUE(decoded);
    // 1.0 has an exact half-precision form, so plain equality holds; 0.1 comes back as the nearest
    // half instead.
    EXPECT_EQ((*decoded)[0], 1.0f);
    EXPECT_FLOAT_EQ((*decoded)[1], 0.0999755859375f);
    // Each value takes two bytes, so an odd length such as 2047 leaves half a value over and the
    // whole decode is refused.
    EXPECT_EQ(stack_species::decode_embedding(std::vector<std::uint8_t>(2047)), std::nullopt);
}

// An empty list turns into NULL and not into empty text, since SQL accepts IN (NULL), which
// matches no row, but an empty pair of brackets is commonly a syntax error.
TEST(StackEmbeddings, IdList) {
    const std::int64_t ids[] = {3, 10};
    EXPECT_EQ(stack_species::id_list(ids), "3,10");
    EXPECT_EQ(stack_species::id_list({}), "NULL");
}

TEST(StackEmbeddings, StoreReplaceAndLoad) {
    Store s;
    // The values here have exact half-precision forms, so the loaded vectors can be compared with
    // == after the round trip.
    const std::vector<std::pair<std::int64_t, std::vector<float>>> first = {{7, {1.0f, -2.0f}},
                                                                            {8, {0.5f}}};
    ASSERT_TRUE(stack_species::store_embeddings(s.conn, "m", first));
    // Storing detection 7 again under the same model must replace its row. The vector shrinks from
    // two values to one, so dim has to change along with the bytes.
    const std::vector<std::pair<std::int64_t, std::vector<float>>> again = {{7, {0.25f}}};
    ASSERT_TRUE(stack_species::store_embeddings(s.conn, "m", again));
    // An empty batch succeeds and leaves the two existing rows alone.
    ASSERT_TRUE(stack_species::store_embeddings(s.conn, "m", {}));
    auto rows = s.conn.query("SELECT detection_id, model, dim FROM detection_embeddings ORDER BY 1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->row_count(), 2u);
    // Row 0 is detection 7 through the ORDER BY, and column 2 is dim: 1 shows that the second
    // vector won.
    EXPECT_EQ(rows->get_int64(0, 2), 1);
    // Deliberately not in ascending order and with an unknown id: results follow the order of the
    // request, and 99 is left out without an error.
    const std::int64_t ids[] = {8, 7, 99};
    auto loaded = stack_species::load_embeddings(s.conn, ids, "m");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0], (std::pair<std::int64_t, std::vector<float>>{8, {0.5f}}));
    EXPECT_EQ((*loaded)[1], (std::pair<std::int64_t, std::vector<float>>{7, {0.25f}}));
    // The model name is part of the lookup, so the same ids under another name give an empty list,
    // which still counts as success.
    auto other = stack_species::load_embeddings(s.conn, ids, "another-model");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
    const float one[] = {1.0f};
    ASSERT_TRUE(stack_species::store_embedding(s.conn, 8, "m", one));
    // The span covers only the first id, 8, whose earlier 0.5 has just been replaced by the
    // single-row store.
    loaded = stack_species::load_embeddings(s.conn, std::span<const std::int64_t>(ids, 1), "m");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->front().second, std::vector<float>{1.0f});
}

TEST(StackMembers, ReadsBoxesCandidatesAndEmbeddings) {
    Store s;
    const auto image = testing_support::add_photo(s.conn, {{"lr_id", "a"}});
    const auto other = testing_support::add_photo(s.conn, {{"lr_id", "b"}});
    const auto d1 = testing_support::add_detection(
        s.conn, image, {{"bbox_x", 0.1}, {"bbox_y", 0.2}, {"bbox_w", 0.3}, {"bbox_h", 0.4}});
    const auto d2 = testing_support::add_detection(
        s.conn, image, {{"manual", true}, {"candidates", R"([{"label":"X"}])"}});
    // A detection of a photo that is not asked for; the count of two below fails if the image
    // filter is lost.
    testing_support::add_detection(s.conn, other, {});
    const std::vector<std::pair<std::int64_t, std::vector<float>>> kept = {{d2, {1.0f, 2.0f}}};
    // member_dets takes no model name, so the vector has to be stored under EMBEDDING_MODEL to be
    // found.
    ASSERT_TRUE(stack_species::store_embeddings(s.conn, stack_species::EMBEDDING_MODEL, kept));
    const std::int64_t ids[] = {image};
    auto members = stack_species::member_dets(s.conn, ids);
    ASSERT_TRUE(members) << members.error().message;
    ASSERT_EQ(members->size(), 2u);
    const auto& m1 = (*members)[0];
    EXPECT_EQ(m1.id, d1);
    EXPECT_FALSE(m1.manual);
    EXPECT_FALSE(m1.embedding);
    // The row holds x, y, width and height, while Box holds two corners: 0.1 + 0.3 = 0.4 and 0.2 +
    // 0.4 = 0.6.
    EXPECT_FLOAT_EQ(m1.box[2], 0.4f);
    EXPECT_FLOAT_EQ(m1.box[3], 0.6f);
    const auto& m2 = (*members)[1];
    EXPECT_TRUE(m2.manual);
    EXPECT_EQ(m2.candidates, R"([{"label":"X"}])");
    // The second detection was added without box values and reads back as an all-zero box, not as
    // an error.
    EXPECT_EQ(m2.box, (Box{0, 0, 0, 0}));
    EXPECT_EQ(m2.embedding, (std::vector<float>{1.0f, 2.0f}));
    auto empty = stack_species::member_dets(s.conn, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(StackTracks, LinkScoreAndGap) {
    // Identical boxes score 2. Boxes that merely share an edge still score 0.5, so a link does not
    // need overlap, and one width further away the score reaches 0.
    EXPECT_FLOAT_EQ(stack_species::link_score({0, 0, 1, 1}, {0, 0, 1, 1}), 2.0f);
    EXPECT_FLOAT_EQ(stack_species::link_score({0, 0, 1, 1}, {1, 0, 2, 1}), 0.5f);
    EXPECT_FLOAT_EQ(stack_species::link_score({0, 0, 1, 1}, {2, 0, 3, 1}), 0.0f);
    // Boxes without area score 0 even though they are identical, so no division by a zero size may
    // leak a NaN into the score.
    EXPECT_FLOAT_EQ(stack_species::link_score({0, 0, 0, 0}, {0, 0, 0, 0}), 0.0f);

    stack_species::Open track;
    track.last_photo = 1;
    track.last_box = {0, 0, 1, 1};
    // Same centre, same aspect, twice the area.
    const float side = std::sqrt(2.0f);
    const Box bigger = {0.5f - side / 2, 0.5f - side / 2, 0.5f + side / 2, 0.5f + side / 2};
    // With no previous sighting there is no velocity, so the centre is expected to stay put.
    // Centre and aspect agree, which leaves only the change of area: log(2 / 1), about 0.693.
    EXPECT_NEAR(stack_species::gap_inconsistency(track, track.last_box, bigger, 3), std::log(2.0f),
                1e-5f);
    // Constant velocity: moved one unit right per photo since the previous sighting.
    track.previous = std::make_pair(std::size_t{0}, Box{-1, 0, 0, 1});
    EXPECT_NEAR(stack_species::gap_inconsistency(track, track.last_box, {2, 0, 3, 1}, 3), 0.0f,
                1e-6f);
}

TEST(StackTracks, CrowdingRefusesTheStack) {
    struct Case {
        const char* name;
        std::size_t photos, crowded, detections_in_first;
        bool refused;
    };
    // Two separate limits are tested from both sides. More than 12 eligible detections in one
    // photo refuse the stack, and so do too many crowded photos: 2 of 3 is too many, while 2 of 4,
    // exactly half, is still accepted.
    static const Case cases[] = {
        {"13 eligible detections in one photo", 4, 0, 13, true},
        {"12 are fine", 4, 0, 12, false},
        {"2 crowded photos of 3", 3, 2, 1, true},
        {"2 crowded photos of 4", 4, 2, 1, false},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> images;
        std::vector<MemberDet> members;
        std::int64_t id = 1;
        for (std::size_t p = 0; p < c.photos; ++p) {
            images.push_back(100 + static_cast<std::int64_t>(p));
            if (p < c.crowded) {
                // Four boxes that overlap one another.
                for (int k = 0; k < 4; ++k)
                    members.push_back(det(id++, images.back(), {0.1f * k, 0, 0.1f * k + 0.2f, 0.2f}));
            } else {
                // The first photo after the crowded ones receives the count under test; later
                // photos get a single detection.
                const std::size_t n = p == c.crowded ? c.detections_in_first : 1;
                for (std::size_t k = 0; k < n; ++k) {
                    // Boxes are 0.05 wide and start 0.07 apart, so they never overlap, and the
                    // thirteenth ends at 0.89, still inside the picture. Only their number can
                    // cause the refusal.
                    const float x = 0.07f * static_cast<float>(k);
                    members.push_back(det(id++, images.back(), {x, 0.5f, x + 0.05f, 0.55f}));
                }
            }
        }
        const auto result = stack_species::plan_tracks(images, members);
        EXPECT_EQ(std::holds_alternative<stack_species::Crowded>(result), c.refused) << c.name;
    }
}

TEST(StackTracks, FollowsAnimalsAcrossPhotosAndGaps) {
    const std::vector<std::int64_t> images = {1, 2, 3, 4, 5, 6};
    std::vector<MemberDet> members = {
        det(10, 1, {0.1f, 0.1f, 0.2f, 0.2f}),
        det(11, 1, {0.6f, 0.6f, 0.7f, 0.7f}, R"j([{"label":"Canis lupus familiaris (Dog)"}])j"),
        det(12, 2, {0.11f, 0.1f, 0.21f, 0.2f}),
        det(13, 2, {0.61f, 0.6f, 0.71f, 0.7f}),
        // Photo 3 has no eligible detection: a manual one and one without embedding.
        det(14, 3, {0.12f, 0.1f, 0.22f, 0.2f}),
        det(15, 3, {0.12f, 0.1f, 0.22f, 0.2f}),
        // Photo 4: two photos after the last sighting, on the predicted path.
        det(16, 4, {0.13f, 0.1f, 0.23f, 0.2f}),
    };
    // Positions 4 and 5 are detections 14 and 15. Taking both out leaves photo 3 empty for the
    // tracker, which makes the link from photo 2 to photo 4 a real gap.
    members[4].manual = true;
    members[5].embedding.reset();
    const auto result = stack_species::plan_tracks(images, members);
    const auto& plans = plans_of(result);
    ASSERT_EQ(plans.size(), 2u);
    // Position 6 is detection 16. The animal moved 0.01 per photo, so two photos after x = 0.11 it
    // is expected at 0.13, where that detection lies.
    EXPECT_EQ(plans[0].members, (std::vector<std::size_t>{0, 2, 6}));
    EXPECT_TRUE(std::holds_alternative<stack_species::Vote>(plans[0].verdict));
    EXPECT_EQ(plans[1].members, (std::vector<std::size_t>{1, 3}));
    // One dog label is enough for this verdict, although the other sighting of the track carries
    // the default cat label.
    EXPECT_EQ(plans[1].verdict, stack_species::TrackVerdict(stack_species::Dog{1}));

    // Four photos later the track is no longer a candidate: a new one opens.
    std::vector<MemberDet> late = {det(1, 1, {0.1f, 0.1f, 0.2f, 0.2f}),
                                   det(2, 5, {0.1f, 0.1f, 0.2f, 0.2f})};
    // Taken by value on purpose: the variant is a temporary and is gone at the end of this
    // statement, so a reference would dangle.
    const auto late_plans = plans_of(stack_species::plan_tracks(images, late));
    ASSERT_EQ(late_plans.size(), 2u);
    // A track with a single sighting gets the Short verdict and is not put to the vote.
    EXPECT_EQ(late_plans[0].verdict, stack_species::TrackVerdict(stack_species::Short{1}));
}

TEST(StackTracks, AssignmentMaximisesTheTotal) {
    const std::vector<std::int64_t> images = {1, 2};
    // Equal scores for the only track: the later detection takes it.
    std::vector<MemberDet> tie = {det(1, 1, {0.5f, 0.5f, 0.75f, 0.75f}),
                                  det(2, 2, {0.25f, 0.5f, 0.5f, 0.75f}),
                                  det(3, 2, {0.75f, 0.5f, 1.0f, 0.75f})};
    // The two candidates lie one box width to the left and right of the track. All coordinates are
    // multiples of 0.25, which floats hold exactly, so the scores tie without rounding noise.
    // Position 2 wins, and position 1 opens its own track.
    const auto plans = plans_of(stack_species::plan_tracks(images, tie));
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].members, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(plans[1].members, (std::vector<std::size_t>{1}));

    // Greedy would give track A to the first detection; the optimum links both.
    std::vector<MemberDet> pair = {det(1, 1, {0.0f, 0.0f, 0.2f, 0.2f}),
                                   det(2, 1, {0.3f, 0.0f, 0.5f, 0.2f}),
                                   det(3, 2, {0.15f, 0.0f, 0.35f, 0.2f}),
                                   det(4, 2, {0.0f, 0.0f, 0.2f, 0.2f})};
    // Detection 3 overlaps both tracks by 0.05, while detection 4 coincides with the first track
    // and lies apart from the second. Giving detection 3 to the first track would waste the
    // perfect match, so the best total is first with 4 and second with 3.
    const auto best = plans_of(stack_species::plan_tracks(images, pair));
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best[0].members, (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(best[1].members, (std::vector<std::size_t>{1, 2}));
}

TEST(StackVote, MeanEmbeddingConfidenceAndTopLabel) {
    const std::vector<float> a = {1, 0}, b = {0, 1}, c = {1};
    const std::span<const float> two[] = {a, b};
    auto mean = stack_species::mean_embedding(two);
    ASSERT_TRUE(mean);
    // The plain mean is (0.5, 0.5); scaling it to length 1 makes each component sqrt(0.5), about
    // 0.707.
    EXPECT_FLOAT_EQ((*mean)[0], std::sqrt(0.5f));
    // Vectors of different lengths cannot be averaged, so the result is empty.
    const std::span<const float> mixed[] = {a, c};
    EXPECT_EQ(stack_species::mean_embedding(mixed), std::nullopt);
    const std::vector<float> na = {1, 0}, nb = {-1, 0};
    // Opposite vectors sum to zero, which has no direction and cannot be scaled to length 1.
    const std::span<const float> cancel[] = {na, nb};
    EXPECT_EQ(stack_species::mean_embedding(cancel), std::nullopt);
    EXPECT_EQ(stack_species::mean_embedding({}), std::nullopt);

    std::vector<bioclip::SpeciesResult> results(2);
    results[0].label = "Vulpes vulpes (Red Fox)";
    results[0].catalog_id = 4;
    results[1].label = "Felis catus";
    results[1].catalog_id = 9;
    const std::vector<std::string> views = {
        R"([{"catalogId":4,"confidence":0.6},{"label":"Felis catus","confidence":0.2}])",
        R"([{"catalogId":-1,"label":"Felis catus","confidence":0.4}])", "not json"};
    // The sum over the views is divided by all three, including the one that is not JSON. The fox
    // gets 0.6 / 3 = 0.2 through its catalog id. The cat matches by label when the id is absent or
    // -1: (0.2 + 0.4) / 3 = 0.2.
    stack_species::confidence_from_views(results, views);
    EXPECT_FLOAT_EQ(results[0].confidence, 0.2f);
    EXPECT_FLOAT_EQ(results[1].confidence, 0.2f);

    EXPECT_EQ(stack_species::top_label(R"([{"label":"A"},{"label":"B"}])"), "A");
    EXPECT_EQ(stack_species::top_label("[]"), std::nullopt);
    // A label that is not a string counts as no label; nothing is converted.
    EXPECT_EQ(stack_species::top_label(R"([{"label":3}])"), std::nullopt);
    // Valid JSON, but not a list, so it is handled like an empty one.
    EXPECT_EQ(stack_species::top_label("null"), std::nullopt);
}
