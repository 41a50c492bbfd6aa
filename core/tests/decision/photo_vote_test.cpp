// The photo vote: neighbours by embedding and key, the switch rule, rounds and the answer.
#include "core/photo_vote/photo_vote.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace photo_vote_test {

using photo_vote::Animal;
using photo_vote::Change;

/// A unit vector in the plane of axes 0 and 1 at `cos` from axis 0.
std::vector<float> at_cos(float cos) {
    std::vector<float> v(8, 0.0f);
    v[0] = cos;
    // Makes the squares sum to 1, so the cosine with axis 0 is v[0] itself. The input must lie in
    // -1 to 1, or the root is NaN.
    v[1] = std::sqrt(1 - cos * cos);
    return v;
}

// With the defaults, animals share one direction and one key, so they are all neighbours until a
// test changes one. The margin is passed in, not worked out from the candidates.
Animal animal(std::vector<std::pair<std::string, float>> candidates, float margin,
              std::vector<float> embedding = at_cos(1.0f), std::string key = "bird") {
    return Animal{std::move(key), std::move(embedding), std::move(candidates), margin, false};
}

/// The worked example: A uncertain between X and Y, B and C sure of Y.
std::vector<Animal> worked_flock() {
    return {animal({{"X", 0.50f}, {"Y", 0.47f}}, 0.03f), animal({{"Y", 0.9f}, {"Z", 0.1f}}, 0.3f),
            animal({{"Y", 0.8f}, {"Z", 0.1f}}, 0.3f)};
}

} // namespace photo_vote_test

using namespace photo_vote_test;

TEST(PhotoVote, WorkedExample) {
    const auto out = photo_vote::decide(worked_flock(), {});
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(out[0]);
    // Y is index 1 in A's own list. It collects 0.47 + 0.9 + 0.8 = 2.17 against 0.50 for X, more
    // than the three times a switch needs.
    EXPECT_EQ(*out[0], (Change{1, 2, 2}));
    EXPECT_FALSE(out[1]);
    EXPECT_FALSE(out[2]);
}

TEST(PhotoVote, WhoMayMove) {
    struct Case {
        const char* name;
        // Edits a fresh copy of the worked flock, in which A would move, so a case shows the
        // effect of its own change. A needs two neighbours, so spoiling just one of them is enough
        // to keep it still.
        void (*edit)(std::vector<Animal>&);
        bool a_moves;
    };
    static const Case cases[] = {
        {"margin exactly 0.04 may move", [](auto& f) { f[0].margin = 0.04f; }, true},
        {"margin 0.05 never moves", [](auto& f) { f[0].margin = 0.05f; }, false},
        {"locked never moves", [](auto& f) { f[0].locked = true; }, false},
        {"a locked neighbour still votes", [](auto& f) { f[1].locked = true; }, true},
        {"one candidate cannot move",
         [](auto& f) { f[0].candidates.resize(1); }, false},
        {"another key is no neighbour: one neighbour left", [](auto& f) { f[2].key = "fish"; }, false},
        {"cosine exactly 0.8 is a neighbour",
         [](auto& f) {
             // (4, 3) has norm 5 exactly, so its cosine with axis 0 is exactly 0.8.
             f[1].embedding = at_cos(1.0f);
             f[1].embedding[0] = 4.0f;
             f[1].embedding[1] = 3.0f;
             f[2].embedding = f[1].embedding;
         },
         true},
        {"cosine 0.7999 is not",
         [](auto& f) { f[1].embedding = at_cos(0.7999f); f[2].embedding = at_cos(0.7999f); }, false},
        {"an empty embedding has no neighbours", [](auto& f) { f[2].embedding.clear(); }, false},
        {"votes exactly 3x the current move",
         [](auto& f) {
             // An animal's own score counts along with its neighbours' first scores: Y gets 0 +
             // 0.75 + 0.75 = 1.5, exactly 3 * 0.5 for X. These values are exact in binary, so the
             // limit is met without rounding.
             f[0].candidates = {{"X", 0.5f}, {"Y", 0.0f}};
             f[1].candidates[0].second = 0.75f;
             f[2].candidates[0].second = 0.75f;
         },
         true},
        {"just below 3x does not",
         [](auto& f) {
             f[0].candidates = {{"X", 0.5f}, {"Y", 0.0f}};
             f[1].candidates[0].second = 0.75f;
             f[2].candidates[0].second = 0.7499f;
         },
         false},
    };
    for (const auto& c : cases) {
        auto animals = worked_flock();
        c.edit(animals);
        const auto out = photo_vote::decide(animals, {});
        EXPECT_EQ(out[0].has_value(), c.a_moves) << c.name;
    }
}

TEST(PhotoVote, FewerThanThreeAnimalsNeverMove) {
    auto animals = worked_flock();
    animals.pop_back();
    // Two animals have one neighbour each, below the two that a move needs.
    for (const auto& answer : photo_vote::decide(animals, {})) EXPECT_FALSE(answer);
    EXPECT_TRUE(photo_vote::decide({}, {}).empty());
}

TEST(PhotoVote, ZeroCurrentVotesNeedATinyWinner) {
    auto animals = worked_flock();
    animals[0].candidates = {{"X", 0.0f}, {"Y", 0.0f}};
    // Three times a current total of 0 would let any vote win, so a tiny floor applies: 2e-9 in
    // all is too little and 3e-9 is enough.
    animals[1].candidates[0].second = 2e-9f;
    animals[2].candidates[0].second = 0.0f;
    EXPECT_FALSE(photo_vote::decide(animals, {})[0]);
    animals[1].candidates[0].second = 3e-9f;
    EXPECT_TRUE(photo_vote::decide(animals, {})[0]);
}

TEST(PhotoVote, RepeatedLabelTakesVotesOnItsLaterPlace) {
    auto animals = worked_flock();
    // The answer points at index 2 although index 1 holds the higher score for Y.
    animals[0].candidates = {{"X", 0.5f}, {"Y", 0.1f}, {"Y", 0.05f}};
    const auto out = photo_vote::decide(animals, {});
    ASSERT_TRUE(out[0]);
    EXPECT_EQ(out[0]->index, 2u);
}

TEST(PhotoVote, SecondRoundUsesMovedChoices) {
    // Round 1 moves only B to Q; in round 2 B votes Q with its first score and A follows.
    const std::vector<Animal> herd = {
        animal({{"P", 0.3f}, {"Q", 0.05f}}, 0.01f),
        animal({{"P", 0.2f}, {"Q", 0.2f}}, 0.0f),
        animal({{"Q", 0.7f}, {"R", 0.1f}}, 0.5f),
        animal({{"Q", 0.7f}, {"R", 0.1f}}, 0.5f),
    };
    photo_vote::Params one_round;
    one_round.rounds = 1;
    // A sees P at 0.3 + 0.2 = 0.5 and Q at 0.05 + 0.7 + 0.7 = 1.45, just short of 1.5. B sees P at
    // 0.2 + 0.3 = 0.5 and Q at 0.2 + 1.4 = 1.6, so it moves.
    const auto first = photo_vote::decide(herd, one_round);
    EXPECT_FALSE(first[0]);
    ASSERT_TRUE(first[1]);
    EXPECT_EQ(first[1]->index, 1u);
    // The default parameters run a further round. With B now behind Q, A has Q at 1.65 against 0.3
    // for P, well over the required 0.9.
    const auto both = photo_vote::decide(herd, {});
    ASSERT_TRUE(both[0]);
    EXPECT_EQ(*both[0], (Change{1, 3, 3}));
}

TEST(PhotoVote, Norm) {
    const float v[] = {3.0f, 4.0f};
    EXPECT_FLOAT_EQ(photo_vote::norm(v), 5.0f);
    EXPECT_EQ(photo_vote::norm({}), 0.0f);
}
